/*
 * Picks the device or ring back-end by a process-wide flag, the rings until it is set.
 */
#include "KovAudioServerBackend.h"

#include "KovAudioServerDeviceBackend.h"
#include "KovAudioServerRingBackend.h"

bool g_audioDriverMode = false;

const KovAudioSvrBackend& KovAudioSvrSelectBackend()
{
    if (g_audioDriverMode) {
        return KovAudioSvrDeviceBackend::Instance();
    }
    return KovAudioSvrRingBackend::Instance();
}

// Audio server device library: the back-end of device mode.
#ifndef KOV_AUIDO_SERVER_DEVICE_H
#define KOV_AUIDO_SERVER_DEVICE_H

#include "AudioSvrCfgInfo.h"
#include "KovContext.h"
#include "KovExport.h"

extern "C" {
// Plug-in side. Results are never examined by the plug-in.
// Sets *driverMode to the configured mode (device mode when true).
KOV_AUDIODEVICE_API int KovAuidoServerDeviceLoad(KovContext* ctx, bool* driverMode);
KOV_AUDIODEVICE_API int KovAuidoServerDeviceUnLoad(KovContext* ctx);
// Copies the configured record into *info.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceInitLumCfg(AudioSvrCfgInfo* info);
KOV_AUDIODEVICE_API int KovAuidoServerDeviceAudioServerConnect(KovContext* ctx);
KOV_AUDIODEVICE_API int KovAuidoServerDeviceAudioServerDisConnect(KovContext* ctx);
// Copies at most one 20 ms packet of queued played PCM (never more than cap)
// and stores the byte count in *len (0 when nothing is queued).
KOV_AUDIODEVICE_API int KovAuidoServerDeviceGetDriverData(void* buf, int cap, int* len);
// Takes decoded microphone PCM for the recording device.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceAudioRecordData(const void* pcm, unsigned size);

// Host side. All thread-safe.
// What load reports (default 0; KOV_AUDIO_DEVICE_MODE=1 in the environment sets 1).
KOV_AUDIODEVICE_API void KovAuidoServerDeviceSetDriverMode(int mode);
// What InitLumCfg copies (default: the built-in defaults).
KOV_AUDIODEVICE_API void KovAuidoServerDeviceSetCfg(const AudioSvrCfgInfo* info);
// Queues played PCM; returns the bytes queued.
KOV_AUDIODEVICE_API int KovAuidoServerDevicePlay(const void* pcm, int len);
// Takes up to cap bytes of recorded PCM; *got = bytes copied.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceTakeRecorded(void* buf, unsigned cap, unsigned* got);

struct KovAuidoServerDeviceCounters {
    unsigned long long loads;
    unsigned long long unloads;
    unsigned long long connects;
    unsigned long long disconnects;
    unsigned long long initLumCfgs;
    unsigned long long getDriverDataCalls;
    unsigned long long recordDataCalls;
    unsigned long long recordedBytes;
};
KOV_AUDIODEVICE_API void KovAuidoServerDeviceGetCounters(KovAuidoServerDeviceCounters* out);
// Clears the counters and both queues (not the mode or the configured record).
KOV_AUDIODEVICE_API void KovAuidoServerDeviceReset(void);
}

#endif  // KOV_AUIDO_SERVER_DEVICE_H

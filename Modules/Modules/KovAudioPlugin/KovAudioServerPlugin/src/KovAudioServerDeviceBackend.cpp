/*
 * Maps the back-end interface onto the device library's free functions. The class adds no state,
 * so one shared instance serves the callers, and the ring-object arguments go unused. Played PCM
 * comes in through ReadPlayPacket, which turns the length reported by the library into a result
 * and a written count; recorded PCM goes out through WriteRecordedPcm.
 */
#include "KovAudioServerDeviceBackend.h"

#include "KovAudioServerResult.h"
#include "KovAuidoServerDevice.h"

const KovAudioSvrDeviceBackend& KovAudioSvrDeviceBackend::Instance()
{
    static const KovAudioSvrDeviceBackend backend;
    return backend;
}

void KovAudioSvrDeviceBackend::LoadLibrary(KovContext* ctx)
{
    KovAuidoServerDeviceLoad(ctx, &g_audioDriverMode);
}

void KovAudioSvrDeviceBackend::UnloadLibrary(KovContext* ctx)
{
    KovAuidoServerDeviceUnLoad(ctx);
}

int KovAudioSvrDeviceBackend::OpenSession(KovContext* /*ctx*/, KovAudioSvrInfo* /*info*/) const
{
    return kKovOk;  // the library needs nothing per session
}

int KovAudioSvrDeviceBackend::LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader /*readPolicy*/) const
{
    KovAuidoServerDeviceInitLumCfg(info);
    return kKovOk;
}

void KovAudioSvrDeviceBackend::OnConnect(KovContext* ctx, KovAudioSvrInfo* /*info*/) const
{
    KovAuidoServerDeviceAudioServerConnect(ctx);
}

void KovAudioSvrDeviceBackend::OnDisconnect(KovContext* ctx, KovAudioSvrInfo* /*info*/) const
{
    KovAuidoServerDeviceAudioServerDisConnect(ctx);
}

bool KovAudioSvrDeviceBackend::PlayPacketReady(void* /*playObj*/, uint32_t /*packetLen*/, unsigned* avail) const
{
    *avail = 0;  // the library says what it has only when read
    // Since this is always true, the play thread never counts a starved check in this mode; an
    // empty queue shows up as a failed read instead.
    return true;
}

int KovAudioSvrDeviceBackend::ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const
{
    // Zeroed first, so that a call that leaves the length alone counts as nothing queued.
    out->len = 0;
    KovAuidoServerDeviceGetDriverData(in.buf, static_cast<int>(in.capacity), &out->len);
    if (out->len < 1) {
        out->written = in.capacity;  // nothing is known of what a failed read wrote
        out->failure = KovAudioSvrPlayReadResult::kNothingQueued;
        return kKovErrGeneral;
    }
    // A reported length above the capacity is cut to it: with a capacity of 4096, a length of 5000
    // becomes 4096.
    if (out->len > static_cast<int>(in.capacity)) {
        out->len = static_cast<int>(in.capacity);
    }
    out->written = static_cast<uint32_t>(out->len);
    return kKovOk;
}

void KovAudioSvrDeviceBackend::DropPlayData(void* /*playObj*/) const {}

void KovAudioSvrDeviceBackend::WriteRecordedPcm(void* /*recordObj*/, const char* pcm, unsigned size) const
{
    KovAuidoServerDeviceAudioRecordData(pcm, size);
}

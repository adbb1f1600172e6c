#include "KovAudioServerRingBackend.h"

#include "DaxWaveMapping.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerResult.h"

namespace {

// Drops microphone PCM not yet read by the device, then playback PCM not yet sent.
void ResetRings(KovAudioSvrInfo* info)
{
    DaxWaveAppMappingWritePositionEqualToReadPosition(info->GetRecordObj());
    DaxWaveAppMappingReadPositionEqualToWritePosition(info->GetPlayObj());
}

}  // namespace

const KovAudioSvrRingBackend& KovAudioSvrRingBackend::Instance()
{
    static const KovAudioSvrRingBackend backend;
    return backend;
}

int KovAudioSvrRingBackend::OpenSession(KovContext* ctx, KovAudioSvrInfo* info) const
{
    return info->InitWaveAppMapping(ctx);
}

// The formats keep their built-in values; the policy switches three of them.
int KovAudioSvrRingBackend::LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader readPolicy) const
{
    return readPolicy(info);
}

void KovAudioSvrRingBackend::OnConnect(KovContext* /*ctx*/, KovAudioSvrInfo* info) const
{
    ResetRings(info);
}

void KovAudioSvrRingBackend::OnDisconnect(KovContext* /*ctx*/, KovAudioSvrInfo* info) const
{
    ResetRings(info);
}

bool KovAudioSvrRingBackend::PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const
{
    DaxWaveAppMappingDataOfBuffer(playObj, avail);
    return *avail >= packetLen;
}

unsigned KovAudioSvrRingBackend::PlayBurstPackets(uint32_t packetLen) const
{
    if (packetLen == 0) {
        return 0;
    }
    const unsigned packets = kDaxWaveRingCapacity / packetLen;
    return packets > 0 ? packets : 1;
}

int KovAudioSvrRingBackend::ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const
{
    unsigned got = 0;
    const int rc = DaxWaveAppMappingRead(in.playObj, in.buf, in.packetLen, &got);
    // A ring read writes at most the bytes asked for.
    out->written = in.packetLen;
    out->len = static_cast<int>(got);
    if (got != in.packetLen) {
        // The ring said a packet was there: only a damaged ring (its other
        // side rewrote it) or its removal reads short.
        out->failure = KovAudioSvrPlayReadResult::kShortRingRead;
        out->sourceRc = rc;
        return kKovErrGeneral;
    }
    return kKovOk;
}

void KovAudioSvrRingBackend::DropPlayData(void* playObj) const
{
    DaxWaveAppMappingReadPositionEqualToWritePosition(playObj);
}

void KovAudioSvrRingBackend::DropRecordData(void* recordObj) const
{
    DaxWaveAppMappingWritePositionEqualToReadPosition(recordObj);
    DaxWaveAppMappingSetWaveStatus(recordObj, 0);
}

void KovAudioSvrRingBackend::WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const
{
    unsigned written = 0;
    DaxWaveAppMappingWrite(recordObj, pcm, size, &written);
}

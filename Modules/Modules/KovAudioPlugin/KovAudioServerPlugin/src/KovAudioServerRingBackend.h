// Ring mode: the session's wave rings, opened at load. Played PCM comes from
// the playback ring in packets of the configured length (read only once a
// whole packet waits and fits the buffer), recorded PCM goes into the
// recording ring, the record switch follows that ring's status pair and
// backlog, and the switches of the configuration come from the host's policy.
// The only file of the plug-in that calls the ring library.
#ifndef KOV_AUDIO_SERVER_RING_BACKEND_H
#define KOV_AUDIO_SERVER_RING_BACKEND_H

#include "KovAudioServerBackend.h"

class KovAudioSvrRingBackend final : public KovAudioSvrBackend {
public:
    static const KovAudioSvrRingBackend& Instance();

    int OpenSession(KovContext* ctx, KovAudioSvrInfo* info) const override;
    int LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader readPolicy) const override;
    void OnConnect(KovContext* ctx, KovAudioSvrInfo* info) const override;
    void OnDisconnect(KovContext* ctx, KovAudioSvrInfo* info) const override;
    bool PlayPacketFits(uint32_t packetLen, unsigned capacity) const override { return packetLen <= capacity; }
    bool PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const override;
    int ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const override;
    void DropPlayData(void* playObj) const override;
    // An honest device's backlog never exceeds one ring.
    unsigned PlayBurstPackets(uint32_t packetLen) const override;
    unsigned RecordBacklog(void* recordObj) const override;
    bool ShiftRecordStatus(void* recordObj, unsigned pair[2]) const override;
    void DropRecordedPcm(void* recordObj) const override;
    void DropRecordData(void* recordObj) const override;
    void WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const override;
};

#endif  // KOV_AUDIO_SERVER_RING_BACKEND_H

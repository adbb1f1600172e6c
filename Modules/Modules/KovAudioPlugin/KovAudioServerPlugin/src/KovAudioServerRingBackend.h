// Ring mode: played PCM comes from the session's playback ring in packets of
// the configured length, recorded PCM goes into its recording ring, the record
// switch follows the ring's status pair, and the switches of the configuration
// come from the host's policy.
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
    bool UsesPacketLength() const override { return true; }
    bool PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const override;
    int ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const override;
    void DropPlayData(void* playObj) const override;
    // An honest device's backlog never exceeds one ring.
    unsigned PlayBurstPackets(uint32_t packetLen) const override;
    bool RecordSwitchApplies() const override { return true; }
    void DropRecordData(void* recordObj) const override;
    void WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const override;
};

#endif  // KOV_AUDIO_SERVER_RING_BACKEND_H

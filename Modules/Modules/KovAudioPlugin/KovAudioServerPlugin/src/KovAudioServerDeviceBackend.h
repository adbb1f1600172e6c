// Device mode: the device library queues played PCM, takes recorded PCM,
// hears of connects and disconnects and supplies the whole configuration
// record; the plug-in sends no record commands of its own (no backlog, no
// status: the record switch never changes). The library is
// loaded at module load, which is where it sets g_audioDriverMode.
#ifndef KOV_AUDIO_SERVER_DEVICE_BACKEND_H
#define KOV_AUDIO_SERVER_DEVICE_BACKEND_H

#include "KovAudioServerBackend.h"

class KovAudioSvrDeviceBackend final : public KovAudioSvrBackend {
public:
    static const KovAudioSvrDeviceBackend& Instance();

    // Module load and unload, host thread. Load sets g_audioDriverMode to the
    // library's configured mode.
    static void LoadLibrary(KovContext* ctx);
    static void UnloadLibrary(KovContext* ctx);

    int OpenSession(KovContext* ctx, KovAudioSvrInfo* info) const override;
    int LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader readPolicy) const override;
    void OnConnect(KovContext* ctx, KovAudioSvrInfo* info) const override;
    void OnDisconnect(KovContext* ctx, KovAudioSvrInfo* info) const override;
    // The library decides the amount of each read and never writes past the buffer.
    bool PlayPacketFits(uint32_t /*packetLen*/, unsigned /*capacity*/) const override { return true; }
    bool PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const override;
    int ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const override;
    void DropPlayData(void* playObj) const override;
    // The library hands out at most one packet per read, at its own pace.
    unsigned PlayBurstPackets(uint32_t /*packetLen*/) const override { return 0; }
    unsigned RecordBacklog(void* /*recordObj*/) const override { return 0; }
    bool ShiftRecordStatus(void* /*recordObj*/, unsigned* /*pair*/) const override { return false; }
    void DropRecordedPcm(void* /*recordObj*/) const override {}
    void DropRecordData(void* /*recordObj*/) const override {}
    void WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const override;
};

#endif  // KOV_AUDIO_SERVER_DEVICE_BACKEND_H

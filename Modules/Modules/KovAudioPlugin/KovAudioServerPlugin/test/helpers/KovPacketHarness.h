// The per-packet paths of one session without the live threads, for
// benchmarks and allocation counts: a configuration of the caller's choice
// (both codecs), the session's real wave rings, a play thread object and a
// recording object whose workers end at once, and a null host that answers
// the metrics route query and discards everything else, allocating nothing.
//
// Threads: one caller drives everything. The two workers started by Init see
// the logout event at their first look and end without touching anything the
// caller uses; the destructor wakes and joins them.
#ifndef KOV_PACKET_HARNESS_H
#define KOV_PACKET_HARNESS_H

#include <cstdint>
#include <vector>

#include "AudioSvrCfgInfo.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerPlay.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerRecord.h"
#include "KovContext.h"

// A host transport that answers the metrics route query with the chosen
// route and counts the other messages. No lock, no allocation: one thread.
struct KovNullHost {
    bool metricsRoute = false;  // answer of the query: enable and avl both 1, or both 0
    uint64_t queries = 0;
    uint64_t sent = 0;
    uint64_t sentBytes = 0;
    bool refuse = false;  // every message but the query fails with -1
    uint64_t refused = 0;

    static int Write(KovContext* ctx, ModuleMsg* msg, int flags, void* user);
};

class KovPacketHarness {
public:
    // Ring mode; `codec` for both directions, everything else the defaults.
    explicit KovPacketHarness(int codec);
    ~KovPacketHarness();
    KovPacketHarness(const KovPacketHarness&) = delete;
    KovPacketHarness& operator=(const KovPacketHarness&) = delete;

    bool Ready() const { return m_ready; }

    // Device side: appends `count` copies of pcm to the playback ring;
    // returns the bytes stored.
    unsigned FillSpeaker(const std::vector<char>& pcm, unsigned count);
    // Drops everything in the recording ring (what an application reads).
    void DrainMicrophone();
    unsigned MicrophoneUnread();

    // One packet of the play path: ring read, route query, optional
    // conversion, encode, send. 0 when a packet went out.
    int PlayPacket();
    // One play pass (up to ten packets).
    void PlayPass() { play.ProcessPcmData(&ctx); }
    // One microphone packet into the recording ring.
    int RecordPacket(const std::vector<unsigned char>& payload)
    {
        return record.HandleData(&ctx, payload.data(), static_cast<unsigned>(payload.size()));
    }

    KovNullHost host;
    KovContext ctx{};
    AudioSvrPluginData data{};
    KovAudioSvrCfg cfg;
    KovAudioSvrInfo info;
    KovAudioSvrPlayThread play;      // destroyed before cfg: joins its worker
    KovAudioSvrRecordThread record;  // destroyed first

private:
    bool m_ready = false;
    void* m_speaker = nullptr;
    void* m_microphone = nullptr;
};

// The packet length of the defaults: 20 ms of 48 kHz stereo 16-bit PCM.
constexpr unsigned kKovHarnessPlayBytes = 3840;
// 20 ms of a two-tone signal (1 kHz left, 1.5 kHz right), 48 kHz stereo or 16 kHz mono.
std::vector<char> KovHarnessFrame(int rate, int channels);
// A microphone packet: the 13-byte header with `marker`, then the body.
std::vector<unsigned char> KovHarnessPacket(uint16_t marker, const char* body, size_t n);
// A microphone packet as the client sends it: `frame` encoded with `codec`
// for the format of `marker` (0xA1A2: 16 kHz mono, otherwise 48 kHz stereo).
std::vector<unsigned char> KovHarnessMicPacket(int codec, uint16_t marker, const std::vector<char>& frame);

#endif  // KOV_PACKET_HARNESS_H

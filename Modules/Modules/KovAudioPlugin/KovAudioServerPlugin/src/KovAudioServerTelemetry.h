// Per-session telemetry: what the session's paths did since the last report,
// written as one level-3 line per interval while a client is connected.
#ifndef KOV_AUDIO_SERVER_TELEMETRY_H
#define KOV_AUDIO_SERVER_TELEMETRY_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "KovContext.h"

// Why a microphone packet did not reach the recording device.
enum class KovAudioSvrMicDrop : unsigned {
    kPolicy,   // the policy keeps microphone audio out
    kLength,   // shorter than the packet header
    kDecode,   // no decoder, or the packet does not decode
    kFrames,   // not a whole number of PCM frames
    kConvert,  // no converter, or the conversion failed
    kCount
};

// Every counter is a relaxed atomic: the play thread, the host's thread (the
// connect handler, microphone packets) and the command thread add to it, and
// the play thread takes them at a report. Nothing allocates.
class KovAudioSvrTelemetry {
public:
    using Clock = std::chrono::steady_clock;
    // Upper edges of the encode-time buckets in microseconds; a last bucket takes the rest.
    static constexpr std::array<uint32_t, 17> kEncodeEdgesUs{25,  50,  75,  100,  125,  150,  200,   250,  300,
                                                             400, 500, 750, 1000, 2000, 5000, 10000, 20000};
    static constexpr uint32_t kDefaultIntervalMs = 60000;

    // Host thread (connect): clears every counter and starts an interval,
    // whose length KOV_AUDIO_TELEMETRY_MS gives (100 to 3600000; 60000 otherwise).
    void Start(Clock::time_point now);
    // Host thread (disconnect, logout): no report until the next Start.
    void Stop() { m_active.store(false); }

    // Play thread.
    void PacketSent(Clock::time_point now);
    void PacketRefused() { Add(m_refused, 1); }
    void IdleDiscarded(unsigned bytes) { Add(m_idleDiscard, bytes); }
    void StarveDiscarded(unsigned bytes) { Add(m_starveDiscard, bytes); }
    void Encoded(Clock::duration took);
    // Host thread.
    void MicDecoded() { Add(m_micDecoded, 1); }
    void MicDropped(KovAudioSvrMicDrop why);
    // Command thread.
    void RecordStarted() { Add(m_recordStarts, 1); }
    void RecordStopped() { Add(m_recordStops, 1); }

    // Any thread: whether a client is connected and the interval has ended.
    bool Due(Clock::time_point now) const;
    // Play thread: writes the line and starts the next interval when one
    // has ended (at once when `force`). complexity: what the encoder uses.
    bool ReportIfDue(Clock::time_point now, int32_t sessionId, int complexity, bool force = false);

private:
    static void Add(std::atomic<uint64_t>& c, uint64_t n) { c.fetch_add(n, std::memory_order_relaxed); }
    static uint64_t Take(std::atomic<uint64_t>& c) { return c.exchange(0, std::memory_order_relaxed); }
    void Clear();
    // The upper edge of the bucket that holds the q-th share of the encodes,
    // or the longest encode when that is shorter (always for the last
    // bucket); 0 without encodes.
    uint32_t EncodePercentileUs(const std::array<uint64_t, kEncodeEdgesUs.size() + 1>& counts, uint64_t total, double q,
                                uint32_t maxUs) const;

    std::atomic<bool> m_active{false};
    std::atomic<int64_t> m_dueNs{0};  // steady-clock end of the interval
    std::atomic<uint32_t> m_intervalMs{kDefaultIntervalMs};
    std::atomic<int64_t> m_lastSentNs{0};   // play thread (0: no packet since Start)
    std::atomic<uint64_t> m_worstGapUs{0};  // play thread
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_idleDiscard{0};
    std::atomic<uint64_t> m_starveDiscard{0};
    std::array<std::atomic<uint64_t>, kEncodeEdgesUs.size() + 1> m_encodeBuckets{};
    std::atomic<uint64_t> m_encodeMaxUs{0};
    std::atomic<uint64_t> m_micDecoded{0};
    std::array<std::atomic<uint64_t>, static_cast<size_t>(KovAudioSvrMicDrop::kCount)> m_micDrops{};
    std::atomic<uint64_t> m_recordStarts{0};
    std::atomic<uint64_t> m_recordStops{0};
};

// The telemetry of ctx's session (KovAudioSvrInfo's); for a context without
// one, a process-wide instance that is never started, so never reported.
// Its result lives as long as the session's KovAudioSvrInfo.
KovAudioSvrTelemetry& KovAudioSvrSessionTelemetry(KovContext* ctx);

#endif  // KOV_AUDIO_SERVER_TELEMETRY_H

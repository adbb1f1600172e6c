// The process-wide controller of the Opus encoders' complexity. Encoders add
// their measured encode time (wall time, and on a sample of packets the
// thread's CPU time) to sharded counters; every decision period the
// encoder whose packet ends the period sums the counters and lets the policy
// decide. The per-packet path takes no lock: four to seven relaxed additions
// to the encoder's shard and one load of the period's end.
#ifndef KOV_CODEC_LOAD_CONTROLLER_H
#define KOV_CODEC_LOAD_CONTROLLER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "KovCodecComplexityPolicy.h"

// One decision's measurement, for its log line.
struct KovCodecLoadSample {
    double load = 0.0;
    double cpu = KovCodecComplexityPolicy::kCpuUnknown;
    double late = KovCodecComplexityPolicy::kLateUnknown;
    double share = 0.0;
    double streams = 0.0;
};

class KovCodecLoadController {
public:
    static constexpr int kShards = 64;
    static constexpr int64_t kDefaultPeriodMs = 500;

    // The process's controller, with the environment's settings.
    static KovCodecLoadController& Instance();
    // A controller of its own (tests); the period is kDefaultPeriodMs.
    explicit KovCodecLoadController(const KovCodecPolicySettings& settings);

    // Any thread, lock-free: a shard for a new encoder (round robin).
    unsigned TakeShard();
    // Any thread, lock-free: the complexity for the next packet.
    int Complexity() const { return m_complexity.load(std::memory_order_relaxed); }
    // The encoder's thread, after one packet: busyNs of wall time spent
    // encoding audio of periodNs on a thread that may run on `cores` cores,
    // ending at nowNs (steady clock). cpuNs is the thread's CPU time for the
    // packets this one stands for (the encoder measures one packet in
    // several), or negative when this packet was not measured. `late`: the
    // encode began less than half a packet after the encoder's previous one,
    // so the thread was catching up. Decides when a period ended; only that
    // call takes the policy's lock.
    void Record(unsigned shard, int64_t busyNs, int64_t cpuNs, int64_t periodNs, int cores, int64_t nowNs,
                bool late = false);

    // Host-side controls (KovAudioCodecHostControl.h); any thread.
    int Configure(const KovCodecPolicySettings& settings);
    int SetPeriodMs(int milliseconds);
    int DecideOnLoad(double load);

    static int64_t NowNs();

private:
    struct alignas(64) Shard {
        std::atomic<int64_t> busyNs{0};
        std::atomic<int64_t> periodNs{0};
        std::atomic<int64_t> busyCoreNs{0};   // busy time over the cores it could use, in ns / kCoreScale
        std::atomic<int64_t> cpuCoreNs{0};    // CPU time over the cores it could use, in ns / kCoreScale
        std::atomic<int64_t> cpuSamples{0};   // packets whose CPU time was measured
        std::atomic<int64_t> encodes{0};      // packets recorded
        std::atomic<int64_t> lateEncodes{0};  // of those, encodes that were catching up
    };
    static constexpr int64_t kCoreScale = 1024;

    void DecideWindow(int64_t nowNs);
    // Caller holds m_policyLock.
    void Apply(const KovCodecPolicyStep& step, const KovCodecLoadSample& sample);

    std::array<Shard, kShards> m_shards;   // added to by encoders, drained by the decider
    std::atomic<unsigned> m_nextShard{0};  // any thread
    std::atomic<int> m_complexity;         // written under m_policyLock, read by every encoder
    std::atomic<int64_t> m_decideAtNs{0};  // the current period's end; claimed by compare-exchange
    std::atomic<int64_t> m_periodNs;       // decision period; host-side call writes
    std::mutex m_policyLock;               // guards m_policy and m_windowStartNs
    KovCodecComplexityPolicy m_policy;
    int64_t m_windowStartNs = 0;
};

// The settings the environment gives (defaults for what is missing or unreadable).
KovCodecPolicySettings KovCodecSettingsFromEnvironment();

#endif  // KOV_CODEC_LOAD_CONTROLLER_H

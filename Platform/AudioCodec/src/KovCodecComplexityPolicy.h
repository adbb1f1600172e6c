// The decisions of the load-adaptive complexity: which complexity the Opus
// encoders use, given one load measurement after another.
#ifndef KOV_CODEC_COMPLEXITY_POLICY_H
#define KOV_CODEC_COMPLEXITY_POLICY_H

#include <array>

constexpr int kKovCodecComplexityLowest = 0;
constexpr int kKovCodecComplexityHighest = 10;
constexpr int kKovCodecComplexityDefault = 5;

struct KovCodecPolicySettings {
    bool enabled = true;
    int minComplexity = kKovCodecComplexityLowest;
    int maxComplexity = kKovCodecComplexityDefault;
};

// True when 0 <= min <= max <= 10.
bool KovCodecPolicySettingsValid(const KovCodecPolicySettings& s);

// What one decision did.
struct KovCodecPolicyStep {
    int oldComplexity;
    int newComplexity;
    const char* reason;  // "overload", "headroom"; static text
    bool Changed() const { return oldComplexity != newComplexity; }
};

// Load is the encoders' busy wall time over a window, each encode divided by
// the cores its thread may run on, over the window's length. Wall time counts
// the time an encode waits for its core too, so the load of threads that
// share their cores with many others passes 1.0 before packets are late: on
// two cores, sessions that met every deadline measured 1.0 to 1.3, sessions
// that began to fall behind 1.4 to 1.8 and more, and 1.5 times as many
// sessions as fit measured 12. It also counts the wake-ups of other threads
// on those cores that land in an encode: 250 connected sessions that had
// stopped playing, polling beside 125 that played, raised the load of the 125
// to 2. So where the system measures it, the encodes' own CPU time (over the
// cores and the window in the same way: the share of the cores the encodes
// take) bounds both decisions: a step down needs at least kBusyCpu, a step up
// less than kLowCpu. That share is 0.4 to 0.8 at complexity 5 with as many
// sessions as two cores carry; it cannot pass 1, so it tells room rather than
// how far behind the threads are, but the encodes are about three quarters
// of a play thread's work, so one window at kFullCpu or more (the cores more
// than full) steps down at once as well. Neither measure says whether the
// threads keep up: at 220 sessions on two cores, past what they carry, the
// share read 0.56 to 0.60 in the first three windows (the load up to 3.2)
// and 0.70 to 0.75 after, the load alternating around kHighLoad; 192
// sessions with gaps never stepped down. Lateness does:
// an encode that begins less than half a packet after its encoder's previous
// one follows a packet picked up at least half a packet late. Of the encodes
// of sessions that fit (150 to 205 on two cores), at most 0.3 % per window
// were such catch-ups (1.25 % in the first window of 205 connecting at
// once); at 220, 0.8 to 43 %. So where the share is measured,
// kLateShare of them in a window (with the share at least kLowCpu, so that a
// feed faster than real time on an idle machine does not count) counts as a
// window of overload, kSevereLate steps down at once, and a step up needs
// fewer than kLateRoom. There are two levels, the maximum and the
// minimum: the complexities between them cost 0.72 to 0.83 of 5 and give a
// lower waveform SNR than both 0 and 5, so a step to one of them saves little
// and sounds worse, and every step between them makes the way down to the
// minimum and back up one decision run longer. Down after kDownWindows windows
// in a row at or above kHighLoad or behind, or after one window at or above
// kSevereLoad (sessions that fit never measured that much, and every window
// the overload lasts adds to every stream's backlog); up after kUpWindows
// windows in a row below kLowCpu, below kHighLoad and below kLateRoom, or, where the CPU time
// is not measured, below kLowLoad. The thresholds for a step up lie below
// those for a step down times the cost ratio of the two levels, so a step up
// does not undo itself.
// Not thread-safe: one caller at a time (KovCodecLoadController serialises).
class KovCodecComplexityPolicy {
public:
    static constexpr double kHighLoad = 1.5;
    static constexpr double kSevereLoad = 2 * kHighLoad;
    static constexpr double kLowLoad = 0.5;
    static constexpr double kBusyCpu = 0.65;
    static constexpr double kLowCpu = 0.3;
    static constexpr double kFullCpu = 0.8;
    static constexpr double kLateShare = 0.02;
    static constexpr double kSevereLate = 0.1;
    static constexpr double kLateRoom = 0.005;
    static constexpr double kCpuUnknown = -1.0;
    static constexpr double kLateUnknown = -1.0;
    static constexpr int kDownWindows = 2;
    static constexpr int kUpWindows = 10;

    // Starts at the maximum. Invalid settings are replaced by the defaults.
    explicit KovCodecComplexityPolicy(const KovCodecPolicySettings& settings);

    // One window's measurement: the wall-time load, the encodes' share of
    // the cores' CPU time (kCpuUnknown where not measured) and the fraction of
    // the encodes that were catching up (kLateUnknown where not measured; not
    // used without the CPU share); off, the level stays at the maximum.
    KovCodecPolicyStep Decide(double load, double cpu = kCpuUnknown, double late = kLateUnknown);
    int Complexity() const { return m_ladder[m_step]; }
    const KovCodecPolicySettings& Settings() const { return m_settings; }

private:
    KovCodecPolicySettings m_settings;
    std::array<int, 2> m_ladder{};  // complexities, highest first
    int m_steps = 0;                // entries of m_ladder in use
    int m_step = 0;                 // index of the complexity in use
    int m_highRun = 0;              // windows in a row at or above kHighLoad
    int m_lowRun = 0;               // windows in a row below kLowLoad
};

#endif  // KOV_CODEC_COMPLEXITY_POLICY_H

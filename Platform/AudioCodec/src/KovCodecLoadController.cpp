/*
 * Measures the encoders' load and publishes the complexity they should use. Record adds a packet's
 * times to a shard; the one caller that claims the end of a period runs DecideWindow, which drains
 * the shards, forms the ratios and asks the policy. Apply then stores a changed level in
 * m_complexity, which encoders read without a lock, and logs it. Configure and DecideOnLoad go
 * through the same lock and the same Apply. The exported functions act on the shared instance.
 */
#include "KovCodecLoadController.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "KovAudioCodecHostControl.h"
#include "KovCodecErrors.h"
#include "KovLogger.h"

namespace {

// 64-bit, so that the longest period, 60000 ms, does not overflow when converted to nanoseconds.
constexpr int64_t kNsPerMs = 1000000;
constexpr int kMinPeriodMs = 10;
constexpr int kMaxPeriodMs = 60000;

// A whole decimal number in [lo, hi] from the environment, else `fallback`.
int EnvInt(const char* name, int lo, int hi, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    // Text such as "12x" or "abc" leaves `end` on a letter and gives the fallback, as does a
    // number outside the range.
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' && v >= lo && v <= hi ? static_cast<int>(v) : fallback;
}

}  // namespace

KovCodecPolicySettings KovCodecSettingsFromEnvironment()
{
    KovCodecPolicySettings s;
    s.enabled = EnvInt("KOV_CODEC_ADAPTIVE", 0, 1, 1) != 0;
    s.minComplexity =
        EnvInt("KOV_CODEC_COMPLEXITY_MIN", kKovCodecComplexityLowest, kKovCodecComplexityHighest, s.minComplexity);
    s.maxComplexity =
        EnvInt("KOV_CODEC_COMPLEXITY_MAX", kKovCodecComplexityLowest, kKovCodecComplexityHighest, s.maxComplexity);
    // Each value is in range by itself, but the pair may be crossed: a minimum of 8 alone meets
    // the default maximum of 5. Both limits then return to their defaults, while the on/off choice
    // is kept.
    if (!KovCodecPolicySettingsValid(s)) {
        const bool enabled = s.enabled;
        s = KovCodecPolicySettings{};
        s.enabled = enabled;
    }
    return s;
}

KovCodecLoadController& KovCodecLoadController::Instance()
{
    // Built on first use, so the environment is read once and later changes to it have no effect.
    static KovCodecLoadController instance(KovCodecSettingsFromEnvironment());
    return instance;
}

KovCodecLoadController::KovCodecLoadController(const KovCodecPolicySettings& settings)
    : m_periodNs(kDefaultPeriodMs * kNsPerMs), m_policy(settings)
{
    m_complexity.store(m_policy.Complexity());
}

int64_t KovCodecLoadController::NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

unsigned KovCodecLoadController::TakeShard()
{
    // kShards is a power of two, so the round robin stays even when the unsigned counter wraps.
    return m_nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
}

void KovCodecLoadController::Record(unsigned shard, int64_t busyNs, int64_t cpuNs, int64_t periodNs, int cores,
                                    int64_t nowNs, bool late)
{
    Shard& s = m_shards[shard % kShards];
    const int64_t usable = cores > 0 ? cores : 1;
    s.busyNs.fetch_add(busyNs, std::memory_order_relaxed);
    s.periodNs.fetch_add(periodNs, std::memory_order_relaxed);
    // Divided here rather than in the sum, because threads may have different core counts. Scaling
    // first keeps the fraction: 1000 ns on 3 cores adds 341333, which is 333.33 ns after division
    // by 1024.
    s.busyCoreNs.fetch_add(busyNs * kCoreScale / usable, std::memory_order_relaxed);
    if (cpuNs >= 0) {
        s.cpuCoreNs.fetch_add(cpuNs * kCoreScale / usable, std::memory_order_relaxed);
        s.cpuSamples.fetch_add(1, std::memory_order_relaxed);
    }
    s.encodes.fetch_add(1, std::memory_order_relaxed);
    if (late) {
        s.lateEncodes.fetch_add(1, std::memory_order_relaxed);
    }
    // The end starts at 0, so the very first packet claims a period.
    int64_t due = m_decideAtNs.load(std::memory_order_relaxed);
    if (nowNs < due) {
        return;
    }
    // Several encoders may see the same period end; the exchange succeeds for one, and the others
    // return with their packet already counted.
    if (m_decideAtNs.compare_exchange_strong(due, nowNs + m_periodNs.load(std::memory_order_relaxed),
                                             std::memory_order_relaxed)) {
        DecideWindow(nowNs);
    }
}

void KovCodecLoadController::DecideWindow(int64_t nowNs)
{
    int64_t busy = 0;
    int64_t audio = 0;
    int64_t busyPerCore = 0;
    int64_t cpuPerCore = 0;
    int64_t cpuSamples = 0;
    int64_t encodes = 0;
    int64_t lateEncodes = 0;
    for (Shard& s : m_shards) {
        // Reading and clearing in one step loses no concurrent addition. The counters are drained
        // one after another, though, so a packet recorded meanwhile may be split between two
        // windows.
        busy += s.busyNs.exchange(0, std::memory_order_relaxed);
        audio += s.periodNs.exchange(0, std::memory_order_relaxed);
        busyPerCore += s.busyCoreNs.exchange(0, std::memory_order_relaxed);
        cpuPerCore += s.cpuCoreNs.exchange(0, std::memory_order_relaxed);
        cpuSamples += s.cpuSamples.exchange(0, std::memory_order_relaxed);
        encodes += s.encodes.exchange(0, std::memory_order_relaxed);
        lateEncodes += s.lateEncodes.exchange(0, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(m_policyLock);
    const int64_t window = nowNs - m_windowStartNs;
    // A start of 0 means no window has begun. What was drained above is then dropped, since there
    // is no length to divide it by.
    const bool first = m_windowStartNs == 0;
    m_windowStartNs = nowNs;
    if (first || window <= 0) {
        return;  // the first period only starts the measurement
    }
    KovCodecLoadSample sample;
    // share: of each packet period, how much its encode took; streams: packet
    // periods encoded per period of wall time; load: the product of the two,
    // each encode counted over the cores its thread may run on; cpu: the same
    // of the threads' CPU time, unknown when no packet was measured; late: the
    // fraction of the encodes that were catching up.
    sample.share = audio > 0 ? static_cast<double>(busy) / static_cast<double>(audio) : 0.0;
    // Example: 10 streams on 2 cores in a 500 ms window, each encode taking a fifth of its packet
    // period. Audio is 5000 ms and busy time 1000 ms, so share is 0.2, streams 10 and load 500 /
    // 500 = 1.0.
    sample.streams = static_cast<double>(audio) / static_cast<double>(window);
    sample.load = static_cast<double>(busyPerCore) / kCoreScale / static_cast<double>(window);
    // Without samples the value stays kCpuUnknown; a 0 would read as idle cores and count towards
    // a step up.
    if (cpuSamples > 0) {
        sample.cpu = static_cast<double>(cpuPerCore) / kCoreScale / static_cast<double>(window);
    }
    if (encodes > 0) {
        sample.late = static_cast<double>(lateEncodes) / static_cast<double>(encodes);
    }
    Apply(m_policy.Decide(sample.load, sample.cpu, sample.late), sample);
}

void KovCodecLoadController::Apply(const KovCodecPolicyStep& step, const KovCodecLoadSample& sample)
{
    // Unchanged decisions write no log line, so the log shows only changes of level.
    if (!step.Changed()) {
        return;
    }
    m_complexity.store(step.newComplexity, std::memory_order_relaxed);
    char cpu[32] = "-";  // not measured
    if (sample.cpu >= 0.0) {
        std::snprintf(cpu, sizeof cpu, "%.3f", sample.cpu);
    }
    char late[32] = "-";  // not measured
    if (sample.late >= 0.0) {
        std::snprintf(late, sizeof late, "%.4f", sample.late);
    }
    KovLogger::GetInstance().Log(__FILE__, __LINE__, "KovCodecLoadController::Apply", " ", "", kKovLogInfo,
                                 "audio codec complexity old[%d] new[%d] reason[%s] load[%.3f] share[%.4f] "
                                 "streams[%.1f] cpu[%s] late[%s]",
                                 step.oldComplexity, step.newComplexity, step.reason, sample.load, sample.share,
                                 sample.streams, cpu, late);
}

int KovCodecLoadController::Configure(const KovCodecPolicySettings& settings)
{
    if (!KovCodecPolicySettingsValid(settings)) {
        return kKovCodecErrArg;
    }
    std::lock_guard<std::mutex> lock(m_policyLock);
    // Read before the policy is replaced: the new one starts at its maximum with empty runs. Going
    // from level 0 to settings with maximum 5 logs old 0, new 5.
    const int old = m_policy.Complexity();
    m_policy = KovCodecComplexityPolicy(settings);
    Apply({old, m_policy.Complexity(), "settings"}, KovCodecLoadSample{});
    return 0;
}

int KovCodecLoadController::SetPeriodMs(int milliseconds)
{
    if (milliseconds < kMinPeriodMs || milliseconds > kMaxPeriodMs) {
        return kKovCodecErrArg;
    }
    m_periodNs.store(milliseconds * kNsPerMs);
    // Makes the next packet decide at once and start a period of the new length. Otherwise, after
    // a change from 60000 ms to 10 ms, the old end could stand for up to a minute.
    m_decideAtNs.store(0);
    return 0;
}

// Feeds the policy a load with CPU share and lateness unknown, so the wall-time thresholds alone
// apply: with the default settings, 3.0 at level 5 returns 0 at once. The call counts in the same
// runs as measured windows.
int KovCodecLoadController::DecideOnLoad(double load)
{
    std::lock_guard<std::mutex> lock(m_policyLock);
    KovCodecLoadSample sample;
    sample.load = load;
    Apply(m_policy.Decide(load), sample);
    return m_policy.Complexity();
}

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecComplexityInUse(void)
{
    return KovCodecLoadController::Instance().Complexity();
}

// With `enabled` 0 the level goes to maxComplexity and measurements no longer move it; the limits
// must be valid even then.
extern "C" KOV_AUDIOCODEC_API int KovAudioCodecSetAdaptive(int enabled, int minComplexity, int maxComplexity)
{
    return KovCodecLoadController::Instance().Configure({enabled != 0, minComplexity, maxComplexity});
}

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecSetDecisionPeriod(int milliseconds)
{
    return KovCodecLoadController::Instance().SetPeriodMs(milliseconds);
}

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecDecideOnLoad(double load)
{
    return KovCodecLoadController::Instance().DecideOnLoad(load);
}

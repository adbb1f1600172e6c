// The complexity decisions on fed load measurements: steps down and up,
// hysteresis, bounds and the off switch; and the load a controller measures
// from the encodes it is told of.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "KovCodecComplexityPolicy.h"
#include "KovCodecLoadController.h"

namespace {

constexpr double kHigh = KovCodecComplexityPolicy::kHighLoad;
constexpr double kLow = KovCodecComplexityPolicy::kLowLoad;
constexpr double kSevere = KovCodecComplexityPolicy::kSevereLoad;
constexpr int kDown = KovCodecComplexityPolicy::kDownWindows;
constexpr int kUp = KovCodecComplexityPolicy::kUpWindows;

// `count` windows of the same load.
std::vector<double> Windows(double load, int count)
{
    return std::vector<double>(static_cast<size_t>(count), load);
}

// The parts one after the other.
template <typename T> std::vector<T> Concat(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::vector<double> Join(std::initializer_list<std::vector<double>> parts)
{
    return Concat(parts);
}

struct PolicyCase {
    const char* name;
    KovCodecPolicySettings settings;
    std::vector<double> loads;
    std::vector<int> levels;  // complexity after each window
};

std::vector<int> Levels(int level, int count)
{
    return std::vector<int>(static_cast<size_t>(count), level);
}

std::vector<int> JoinLevels(std::initializer_list<std::vector<int>> parts)
{
    return Concat(parts);
}

const KovCodecPolicySettings kDefault{};

std::vector<PolicyCase> Cases()
{
    const double mid = (kHigh + kLow) / 2;
    const double high = (kHigh + kSevere) / 2;  // high, but not severe
    return {
        {"idle stays at 5", kDefault, Windows(kLow / 100, 30), Levels(5, 30)},
        {"between the thresholds holds", kDefault, Windows(mid, 30), Levels(5, 30)},
        {"one high window is not enough", kDefault, {kHigh, 0.5, kHigh, 0.5}, Levels(5, 4)},
        {"overload steps 5 straight to 0 and stops there", kDefault, Windows(high, 3 * kDown),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 2 * kDown + 1)})},
        {"the high threshold itself counts as high", kDefault, Windows(kHigh, kDown),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 1)})},
        {"one severe window steps at once", kDefault, Join({Windows(kSevere, 1), Windows(mid, 5)}), Levels(0, 6)},
        {"just below severe needs the run", kDefault, Windows(std::nextafter(kSevere, 0.0), kDown),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 1)})},
        {"just below the high threshold holds", kDefault, Windows(std::nextafter(kHigh, 0.0), 10), Levels(5, 10)},
        {"room steps back up after one run", kDefault, Join({Windows(high, kDown), Windows(kLow / 2, 2 * kUp)}),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 1), Levels(0, kUp - 1), Levels(5, kUp + 1)})},
        {"a window in the band restarts the run up", kDefault,
         Join({Windows(high, kDown), Windows(kLow / 2, kUp - 1), {mid}, Windows(kLow / 2, kUp)}),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 1), Levels(0, kUp - 1), {0}, Levels(0, kUp - 1), {5}})},
        {"the low threshold itself is not room", kDefault, Join({Windows(high, kDown), Windows(kLow, 3 * kUp)}),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 1), Levels(0, 3 * kUp)})},
        {"a step up restarts the count down", kDefault,
         Join({Windows(high, kDown), Windows(kLow / 2, kUp), Windows(high, kDown)}),
         JoinLevels({Levels(5, kDown - 1), Levels(0, 1), Levels(0, kUp - 1), {5}, Levels(5, kDown - 1), {0}})},
        {"minimum 3 stops there",
         {true, 3, 5},
         Windows(high, 4 * kDown),
         JoinLevels({Levels(5, kDown - 1), Levels(3, 3 * kDown + 1)})},
        {"maximum 3 starts there",
         {true, 0, 3},
         Windows(high, 2 * kDown),
         JoinLevels({Levels(3, kDown - 1), Levels(0, kDown + 1)})},
        {"maximum 10 steps straight to 0",
         {true, 0, 10},
         Windows(high, 3 * kDown),
         JoinLevels({Levels(10, kDown - 1), Levels(0, 2 * kDown + 1)})},
        {"bounds 4 to 4 never move", {true, 4, 4}, Join({Windows(high, 10), Windows(0.0, 30)}), Levels(4, 40)},
        {"off never moves", {false, 0, 5}, Join({Windows(high, 10), Windows(0.0, 30)}), Levels(5, 40)},
        {"off keeps its maximum", {false, 0, 8}, Windows(high, 10), Levels(8, 10)},
        {"crossed bounds fall back to the defaults",
         {true, 6, 2},
         Windows(high, 2 * kDown),
         JoinLevels({Levels(5, kDown - 1), Levels(0, kDown + 1)})},
        {"a measurement that is not a number holds", kDefault, {high, NAN, high, NAN, high}, Levels(5, 5)},
    };
}

TEST(KovCodecComplexityPolicyTest, LevelsFollowTheLoadsOfEachCase)
{
    for (const PolicyCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.loads.size(), c.levels.size());
        KovCodecComplexityPolicy policy(c.settings);
        for (size_t i = 0; i < c.loads.size(); ++i) {
            const int before = policy.Complexity();
            const KovCodecPolicyStep step = policy.Decide(c.loads[i]);
            EXPECT_EQ(step.oldComplexity, before) << "window " << i;
            EXPECT_EQ(step.newComplexity, c.levels[i]) << "window " << i;
            EXPECT_EQ(policy.Complexity(), c.levels[i]) << "window " << i;
            const std::string reason = step.reason;
            if (step.newComplexity < before) {
                EXPECT_EQ(reason, "overload");
            } else if (step.newComplexity > before) {
                EXPECT_EQ(reason, "headroom");
            } else {
                EXPECT_EQ(reason, "");
            }
        }
    }
}

// Windows that also carry the encodes' CPU share of the cores, and the
// fraction of the encodes that were catching up.
struct CpuWindow {
    double load;
    double cpu;
    double late = KovCodecComplexityPolicy::kLateUnknown;
};

std::vector<CpuWindow> CpuWindows(double load, double cpu, int count)
{
    return std::vector<CpuWindow>(static_cast<size_t>(count), CpuWindow{load, cpu});
}

std::vector<CpuWindow> JoinCpu(std::initializer_list<std::vector<CpuWindow>> parts)
{
    return Concat(parts);
}

struct CpuCase {
    const char* name;
    std::vector<CpuWindow> windows;
    std::vector<int> levels;  // complexity after each window
};

std::vector<CpuCase> CpuCases()
{
    constexpr double kBusy = KovCodecComplexityPolicy::kBusyCpu;
    constexpr double kLowCpu = KovCodecComplexityPolicy::kLowCpu;
    const double high = (kHigh + kSevere) / 2;
    const double below = std::nextafter(kBusy, 0.0);
    return {
        {"high wall load with busy encodes steps down", CpuWindows(high, kBusy, kDown),
         JoinLevels({Levels(5, kDown - 1), {0}})},
        {"high wall load from other threads' wake-ups holds", CpuWindows(high, below, 3 * kDown), Levels(5, 3 * kDown)},
        {"a severe window needs busy encodes too",
         JoinCpu({CpuWindows(kSevere * 2, below, 1), CpuWindows(kSevere, kBusy, 1)}),
         {5, 0}},
        {"room in the encodes' share steps up though the wall load is above the old room",
         JoinCpu({CpuWindows(kSevere, kBusy, 1), CpuWindows(kHigh / 2, kLowCpu / 2, kUp)}),
         JoinLevels({{0}, Levels(0, kUp - 1), {5}})},
        {"the CPU room threshold itself is not room",
         JoinCpu({CpuWindows(kSevere, kBusy, 1), CpuWindows(0.0, kLowCpu, 2 * kUp)}), Levels(0, 2 * kUp + 1)},
        {"no step up while the wall load is high",
         JoinCpu({CpuWindows(kSevere, kBusy, 1), CpuWindows(kHigh, 0.0, 2 * kUp)}), Levels(0, 2 * kUp + 1)},
        {"a window not measured falls back to the wall load",
         JoinCpu({CpuWindows(kSevere, kBusy, 1), CpuWindows(kLow / 2, KovCodecComplexityPolicy::kCpuUnknown, kUp)}),
         JoinLevels({{0}, Levels(0, kUp - 1), {5}})},
        {"cores full of encodes step down at once, whatever the wall load",
         CpuWindows(0.0, KovCodecComplexityPolicy::kFullCpu, 1),
         {0}},
        {"just below full needs the wall load",
         CpuWindows(kLow, std::nextafter(KovCodecComplexityPolicy::kFullCpu, 0.0), 3 * kDown), Levels(5, 3 * kDown)},
        {"a share that is not a number counts as not measured", CpuWindows(high, NAN, kDown),
         JoinLevels({Levels(5, kDown - 1), {0}})},
    };
}

// Feeds each case's windows to a fresh policy and checks the level after each.
void ExpectLevels(const std::vector<CpuCase>& cases)
{
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.windows.size(), c.levels.size());
        KovCodecComplexityPolicy policy(kDefault);
        for (size_t i = 0; i < c.windows.size(); ++i) {
            policy.Decide(c.windows[i].load, c.windows[i].cpu, c.windows[i].late);
            EXPECT_EQ(policy.Complexity(), c.levels[i]) << "window " << i;
        }
    }
}

TEST(KovCodecComplexityPolicyTest, TheEncodesCpuShareBoundsBothSteps)
{
    ExpectLevels(CpuCases());
}

std::vector<CpuWindow> LateWindows(double cpu, double late, int count)
{
    return std::vector<CpuWindow>(static_cast<size_t>(count), CpuWindow{1.0, cpu, late});
}

// The load of 1.0 and the share of 0.7 in these windows are below every
// bound of their own: only the catch-ups can move the level.
std::vector<CpuCase> LateCases()
{
    constexpr double kShare = KovCodecComplexityPolicy::kLateShare;
    constexpr double kSevereLate = KovCodecComplexityPolicy::kSevereLate;
    constexpr double kRoom = KovCodecComplexityPolicy::kLateRoom;
    constexpr double kLowCpu = KovCodecComplexityPolicy::kLowCpu;
    constexpr double kUnknown = KovCodecComplexityPolicy::kCpuUnknown;
    const std::vector<CpuWindow> behind = LateWindows(0.7, kShare, 1);
    const std::vector<CpuWindow> keepingUp = LateWindows(0.7, 0.0, 1);
    const std::vector<CpuWindow> down = LateWindows(0.7, kSevereLate, 1);
    return {
        {"windows in a row with catch-ups step down", LateWindows(0.7, kShare, kDown),
         JoinLevels({Levels(5, kDown - 1), {0}})},
        {"a window keeping up ends the run", JoinCpu({behind, keepingUp, behind, keepingUp, behind, keepingUp}),
         Levels(5, 6)},
        {"just below the late share holds", LateWindows(0.7, std::nextafter(kShare, 0.0), 3 * kDown),
         Levels(5, 3 * kDown)},
        {"many catch-ups step down at once", down, {0}},
        {"catch-ups beside a small share are a feed faster than real time",
         LateWindows(std::nextafter(kLowCpu, 0.0), 1.0, 3 * kDown), Levels(5, 3 * kDown)},
        {"catch-ups count only where the share is measured", LateWindows(kUnknown, 1.0, 3 * kDown),
         Levels(5, 3 * kDown)},
        {"no step up while encodes still catch up", JoinCpu({down, LateWindows(0.1, kRoom, 2 * kUp)}),
         Levels(0, 2 * kUp + 1)},
        {"a step up once they no longer do", JoinCpu({down, LateWindows(0.1, std::nextafter(kRoom, 0.0), kUp)}),
         JoinLevels({{0}, Levels(0, kUp - 1), {5}})},
    };
}

TEST(KovCodecComplexityPolicyTest, CatchingUpStepsDownWhereTheCpuShareIsMeasured)
{
    ExpectLevels(LateCases());
}

// A step up must not bring back the load that made the step down: the room
// threshold times the cost ratio of the two levels stays below the high
// threshold. Measured with libopus, 48 kHz stereo 20 ms packets: 0 to 5 costs
// about 1.6 to 2 times the encode, less of the whole play path.
TEST(KovCodecComplexityPolicyTest, StepUpLeavesRoomBelowTheHighThreshold)
{
    EXPECT_LT(kLow * 2.0, kHigh);
    EXPECT_LT(KovCodecComplexityPolicy::kLowCpu * 2.0, KovCodecComplexityPolicy::kBusyCpu);
}

TEST(KovCodecComplexityPolicyTest, SettingsAreValidOnlyWithinZeroToTenUncrossed)
{
    struct Row {
        int lo, hi;
        bool valid;
    };
    const Row rows[] = {{0, 5, true},   {0, 0, true},   {10, 10, true}, {0, 10, true},   {3, 5, true},
                        {-1, 5, false}, {0, 11, false}, {6, 5, false},  {11, 11, false}, {-1, -1, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(KovCodecPolicySettingsValid({true, r.lo, r.hi}), r.valid) << r.lo << ".." << r.hi;
    }
}

}  // namespace

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kPeriod = KovCodecLoadController::kDefaultPeriodMs * kMs;

// Encodes of one decision period: `count` packets of 20 ms, each `busyMs`
// long on a thread that may run on `cores` cores; `cpuMs` of CPU time for
// each, negative for not measured; the first `late` of them catching up.
struct Encodes {
    int count;
    double busyMs;
    int cores;
    double cpuMs = -1.0;
    int late = 0;
};

// Feeds one period's encodes just after *t, then the packet at *t + period
// that ends it; *t moves on by one period.
void FeedPeriod(KovCodecLoadController& c, int64_t* t, const std::vector<Encodes>& encodes)
{
    unsigned shard = 0;
    for (const Encodes& e : encodes) {
        for (int i = 0; i < e.count; ++i) {
            c.Record(shard++, static_cast<int64_t>(e.busyMs * kMs), static_cast<int64_t>(e.cpuMs * kMs), 20 * kMs,
                     e.cores, *t + 1, i < e.late);
        }
    }
    *t += kPeriod;
    c.Record(0, 0, -1, 20 * kMs, 1, *t);
}

struct MeasureCase {
    const char* name;
    std::vector<Encodes> encodes;  // the same in every period
    std::vector<int> levels;       // the complexity after each period
};

}  // namespace

// The measured load is the encode time, each encode over its thread's cores,
// over the period's wall time: 500 ms periods, so 10 encodes of 80 ms on one
// core are a load of 1.6.
TEST(KovCodecLoadControllerTest, MeasuredLoadCountsEachEncodeOverItsThreadsCores)
{
    const std::vector<MeasureCase> cases{
        {"idle", {}, {5, 5, 5, 5}},
        {"1.6 on one core", {{10, 80.0, 1}}, {5, 0, 0, 0}},
        {"the same on two cores is 0.8", {{10, 80.0, 2}}, {5, 5, 5, 5}},
        {"many short encodes add up", {{400, 2.0, 1}}, {5, 0, 0, 0}},
        {"threads on other cores add little", {{10, 40.0, 1}, {10, 400.0, 13}}, {5, 5, 5, 5}},
        {"enough on both sets", {{10, 60.0, 1}, {10, 260.0, 13}}, {5, 0, 0, 0}},
        // 10 x 80 ms of wall time on one core is 1.6; CPU 10 x 32 ms is 0.64,
        // below the busy share: the encodes waited for their core.
        {"wall time without CPU time holds", {{10, 80.0, 1, 32.0}}, {5, 5, 5, 5}},
        {"CPU time of 0.66 steps down", {{10, 80.0, 1, 33.0}}, {5, 0, 0, 0}},
        {"CPU time counts over the cores too", {{10, 80.0, 1, -1.0}, {10, 80.0, 2, 60.0}}, {5, 5, 5, 5}},
        // 100 encodes of 2 ms CPU time on one core are a share of 0.4 and a
        // load of 0.8 (every bound above missed); the period's end counts as
        // an encode too, so 3 of 101 catch-ups are 3 %, 2 of 101 below 2 %.
        {"catch-ups step down", {{100, 4.0, 1, 2.0, 3}}, {5, 0, 0, 0}},
        {"fewer catch-ups hold", {{100, 4.0, 1, 2.0, 2}}, {5, 5, 5, 5}},
        {"a tenth of them catching up steps down at once", {{100, 4.0, 1, 2.0, 11}}, {0, 0, 0, 0}},
        {"catch-ups without the CPU time hold", {{100, 4.0, 1, -1.0, 50}}, {5, 5, 5, 5}},
    };
    for (const MeasureCase& mc : cases) {
        SCOPED_TRACE(mc.name);
        KovCodecLoadController c(KovCodecPolicySettings{});
        int64_t t = 1000 * kMs;
        c.Record(0, 0, -1, 20 * kMs, 1, t);  // the first packet starts the measurement
        for (size_t i = 0; i < mc.levels.size(); ++i) {
            FeedPeriod(c, &t, mc.encodes);
            EXPECT_EQ(c.Complexity(), mc.levels[i]) << "period " << i;
        }
    }
}

// Only the packet that ends a period decides; the packets before it only add.
TEST(KovCodecLoadControllerTest, PacketsWithinAPeriodDecideNothing)
{
    KovCodecLoadController c(KovCodecPolicySettings{});
    int64_t t = 1000 * kMs;
    c.Record(0, 0, -1, 20 * kMs, 1, t);
    for (int period = 0; period < 4; ++period) {
        for (int i = 1; i < 100; ++i) {
            c.Record(static_cast<unsigned>(i), 15 * kMs, -1, 20 * kMs, 1, t + i * kPeriod / 100);
            EXPECT_EQ(c.Complexity(), period < 2 ? 5 : 0);
        }
        t += kPeriod;
        c.Record(0, 0, -1, 20 * kMs, 1, t);
    }
    EXPECT_EQ(c.Complexity(), 0);
}

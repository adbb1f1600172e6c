// The play thread polls with KovSleep(5): on every system a 5 ms sleep must be
// about 5 ms (Windows' default timer tick alone would make it 15.6 ms), and
// never shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "KovDateTime.h"

namespace {

TEST(KovSleepTiming, FiveMillisecondsAreFiveMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kSleeps = 200;
    KovSleep(5);  // the first sleep of a thread may set up its timer
    Clock::duration total{};
    Clock::duration shortest = Clock::duration::max();
    Clock::duration longest{};
    for (int i = 0; i < kSleeps; ++i) {
        const auto start = Clock::now();
        KovSleep(5);
        const auto took = Clock::now() - start;
        total += took;
        shortest = std::min(shortest, took);
        longest = std::max(longest, took);
    }
    using Us = std::chrono::microseconds;
    const auto averageUs = std::chrono::duration_cast<Us>(total).count() / kSleeps;
    RecordProperty("average_us", static_cast<int>(averageUs));
    RecordProperty("shortest_us", static_cast<int>(std::chrono::duration_cast<Us>(shortest).count()));
    RecordProperty("longest_us", static_cast<int>(std::chrono::duration_cast<Us>(longest).count()));
    EXPECT_GE(shortest, std::chrono::milliseconds(5));
    EXPECT_LE(averageUs, 6500);
}

}  // namespace

// The log limit on a clock of the test's own: a burst, then one line per
// interval, and the count of the lines held back.
#include <gtest/gtest.h>

#include <chrono>

#include "KovAudioServerLogLimit.h"

namespace {

using Clock = KovAudioSvrLogLimit::Clock;
using std::chrono::milliseconds;

TEST(LogLimit, BurstThenOnePerIntervalWithTheHeldBackCount)
{
    struct Step {
        int atMs;
        bool allowed;
        unsigned dropped;  // what a line let through reports
    } steps[] = {
        {0, true, 0},      {0, true, 0},     {0, true, 0},      // the burst of 3
        {0, false, 0},     {500, false, 0},  {999, false, 0},   // held back
        {1000, true, 3},   {1500, false, 0}, {1999, false, 0},  // one earned after 1 s
        {2000, true, 2},   {2999, false, 0}, {11000, true, 1},
        {11000, true, 0},  {11000, true, 0},  // a long pause refills the burst, no more
        {11000, false, 0}, {12000, true, 1},
    };
    KovAudioSvrLogLimit limit(3, std::chrono::seconds(1));
    const Clock::time_point t0 = Clock::now();
    int i = 0;
    for (const Step& s : steps) {
        unsigned dropped = 77;
        EXPECT_EQ(limit.Allow(t0 + milliseconds(s.atMs), &dropped), s.allowed) << "step " << i;
        EXPECT_EQ(dropped, s.allowed ? s.dropped : 77u) << "step " << i;
        ++i;
    }
}

TEST(LogLimit, DefaultsAreABurstOfTenThenOneASecond)
{
    KovAudioSvrLogLimit limit;
    const Clock::time_point t0 = Clock::now();
    unsigned dropped = 0;
    int allowed = 0;
    for (int i = 0; i < 10000; ++i) {
        allowed += limit.Allow(t0 + milliseconds(i / 10), &dropped) ? 1 : 0;  // 10000 lines in 1 s
    }
    EXPECT_EQ(allowed, 10);
    EXPECT_TRUE(limit.Allow(t0 + milliseconds(1000), &dropped));
    EXPECT_EQ(dropped, 9990u);
}

// The logger drops detail lines unformatted by default: however many of them
// go by, the lines it writes keep their own burst.
TEST(LogLimit, DetailLinesHaveABucketOfTheirOwn)
{
    KovAudioSvrLogLimit limit;
    int detail = 0;
    for (int i = 0; i < 1000; ++i) {
        detail += limit.AllowLine("LogLimit", 4, 1) ? 1 : 0;
    }
    EXPECT_EQ(detail, 10);
    for (int level : {1, 3}) {
        EXPECT_TRUE(limit.AllowLine("LogLimit", level, 1)) << level;
    }
    unsigned dropped = 0;
    int lines = 2;
    while (limit.Allow(&dropped)) {
        ++lines;
    }
    EXPECT_EQ(lines, 10);
}

}  // namespace

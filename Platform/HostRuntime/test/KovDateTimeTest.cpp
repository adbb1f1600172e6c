#include <gtest/gtest.h>

#include <chrono>

#include "KovDateTime.h"

namespace {

TEST(KovSleepTest, SleepsAtLeastTheTime)
{
    for (int ms : {1, 5, 20, 50}) {
        const auto start = std::chrono::steady_clock::now();
        KovSleep(ms);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

TEST(KovSleepTest, NonPositiveReturns)
{
    // Nothing to wait for; only that it returns at all.
    KovSleep(0);
    KovSleep(-1);
    KovSleep(-2147483647 - 1);
}

}  // namespace

// The thread clock counts the calling thread's work and not its sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KovCodecThreadClock.h"

namespace {

constexpr int64_t kMs = 1000000;

TEST(KovCodecThreadClockTest, CountsWorkButNotSleep)
{
    const int64_t start = KovCodecThreadCpuNs();
    ASSERT_GE(start, 0);
    // Spin until the clock has counted 20 ms; a machine that gives this
    // thread a core at all gets there long before the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int64_t now = start;
    while (now - start < 20 * kMs && std::chrono::steady_clock::now() < deadline) {
        now = KovCodecThreadCpuNs();
    }
    EXPECT_GE(now - start, 20 * kMs);
    const int64_t beforeSleep = KovCodecThreadCpuNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(KovCodecThreadCpuNs() - beforeSleep, 50 * kMs);
}

}  // namespace

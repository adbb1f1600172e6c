// The worker home: thread names and the stop signal that ends long sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KovAudioServerWorker.h"

namespace {

TEST(Worker, NamesAreThePrefixAndTheSessionCutToFifteenCharacters)
{
    struct Case {
        const char* prefix;
        int32_t sessionId;
        const char* name;
    } cases[] = {
        {"kovplay", 42, "kovplay42"},
        {"kovcmd", 7, "kovcmd7"},
        {"kovplay", 12345678, "kovplay12345678"},
        {"kovplay", 2147483647, "kovplay21474836"},
        {"kovcmd", -2147483647 - 1, "kovcmd-21474836"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(KovAudioSvrMakeWorkerName(c.prefix, c.sessionId).text, c.name);
    }
}

TEST(Worker, StopEndsTheLongSleepAndEveryLaterOne)
{
    KovAudioSvrStopSignal stop;
    std::atomic<bool> running{false};
    std::atomic<int> sleeps{0};
    std::atomic<bool> lastSleptFully{true};
    std::thread* thread = nullptr;
    ASSERT_TRUE(KovAudioSvrStartWorker(thread, running, stop, KovAudioSvrMakeWorkerName("kovtest", 1), [&] {
        while (running) {
            lastSleptFully = stop.Sleep(60 * 60 * 1000);  // an hour: only the stop ends it
            ++sleeps;
        }
    }));
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(running);
    KovAudioSvrStopWorker(thread, running, stop);
    EXPECT_EQ(thread, nullptr);
    EXPECT_FALSE(running);
    EXPECT_LE(sleeps, 1);
    EXPECT_FALSE(lastSleptFully && sleeps == 1);
    EXPECT_FALSE(stop.Sleep(60 * 60 * 1000));  // raised: returns at once
    stop.Arm();
    EXPECT_TRUE(stop.Sleep(1));  // armed again: the whole time passes
}

}  // namespace

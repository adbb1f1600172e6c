// The worker home: thread names, the workers' threads and the stop signal
// that ends long sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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
    KovAudioSvrWorkerThread thread;
    ASSERT_TRUE(KovAudioSvrStartWorker(thread, running, stop, KovAudioSvrMakeWorkerName("kovtest", 1), [&] {
        while (running) {
            lastSleptFully = stop.Sleep(60 * 60 * 1000);  // an hour: only the stop ends it
            ++sleeps;
        }
    }));
    ASSERT_TRUE(thread.Started());
    EXPECT_TRUE(running);
    KovAudioSvrStopWorker(thread, running, stop);
    EXPECT_FALSE(thread.Started());
    EXPECT_FALSE(running);
    EXPECT_LE(sleeps, 1);
    EXPECT_FALSE(lastSleptFully && sleeps == 1);
    EXPECT_FALSE(stop.Sleep(60 * 60 * 1000));  // raised: returns at once
    stop.Arm();
    EXPECT_TRUE(stop.Sleep(1));  // armed again: the whole time passes
}

// An unload joins workers whose bodies returned long before (sessions that
// ended on their own): every join returns, each body ran once, on its own
// thread, and a thread object starts again once joined.
TEST(Worker, JoinReturnsForThreadsThatEndedBeforeIt)
{
    constexpr int kThreads = 64;
    std::atomic<int> runs[kThreads] = {};
    std::atomic<int> ended{0};
    std::atomic<int> onCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    // After what the bodies use: an early return joins the threads first.
    std::unique_ptr<KovAudioSvrWorkerThread[]> threads(new KovAudioSvrWorkerThread[kThreads]);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(threads[i].Start(KovAudioSvrMakeWorkerName("kovtest", i), [&, i] {
            onCaller += std::this_thread::get_id() == caller ? 1 : 0;
            ++runs[i];
            ++ended;
        }));
        EXPECT_TRUE(threads[i].Started());
    }
    EXPECT_FALSE(threads[0].Start(KovAudioSvrMakeWorkerName("kovtest", 0), [&] { ++runs[0]; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ended < kThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ended, kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads[i].Join();
        EXPECT_FALSE(threads[i].Started());
        EXPECT_EQ(runs[i], 1) << "thread " << i;
    }
    EXPECT_EQ(onCaller, 0);
    threads[0].Join();  // joined already: nothing
    ASSERT_TRUE(threads[0].Start(KovAudioSvrMakeWorkerName("kovtest", 0), [&] { ++runs[0]; }));
    threads[0].Join();
    EXPECT_EQ(runs[0], 2);
}

}  // namespace

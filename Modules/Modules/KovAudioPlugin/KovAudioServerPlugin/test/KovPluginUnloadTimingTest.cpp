// An unload does not wait out the workers' long sleeps (the play thread's
// 100 ms idle sleep, the command thread's 1 s sleep): it returns within
// 200 ms, ten times in a row, whether the session is connected (play thread
// polling, command thread asleep) or not (both asleep). A serial timing test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KovLogCapture.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

class UnloadTiming : public KovPluginFixture {};

TEST_F(UnloadTiming, UnloadOfARunningSessionReturnsWithin200Milliseconds)
{
    for (bool connected : {true, false}) {
        for (int round = 0; round < 10; ++round) {
            KovLogCapture log;
            KovTestSession s;
            ASSERT_EQ(s.loadResult, 0);
            if (connected) {
                ASSERT_EQ(s.Connect(), 0);
            }
            const std::string id = std::to_string(s.host.ctx.sessionId);
            ASSERT_TRUE(log.WaitFor("audio svr play thread begin.sessionId[" + id + "] moduleId[3]"));
            ASSERT_TRUE(log.WaitFor("audio svr cmd thread begin. sessionid[" + id + "]."));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(s.Unload(), 0);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, std::chrono::milliseconds(200))
                << (connected ? "connected" : "idle") << " round " << round << ": "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            EXPECT_EQ(log.Count("audio svr play thread over."), 1u);
            EXPECT_EQ(log.Count("audio svr cmd thread exit"), 1u);
        }
    }
}

}  // namespace

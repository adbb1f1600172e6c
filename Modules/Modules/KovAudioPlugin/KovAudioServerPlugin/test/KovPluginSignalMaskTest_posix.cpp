// A worker takes SIGBUS whatever mask the host's thread that started it had,
// and keeps every other signal of that mask blocked.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "KovAudioServerWorker.h"

namespace {

struct MaskCase {
    const char* what;
    bool everySignal;  // the starting thread blocks every signal, else SIGBUS alone
};

TEST(KovWorkerSignalMask, WorkerUnblocksSigbusAndKeepsTheRestOfItsInheritedMask)
{
    const MaskCase cases[] = {{"SIGBUS blocked", false}, {"every signal blocked", true}};
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> busBlocked{-1};
        std::atomic<int> usr1Blocked{-1};
        // The host's thread: blocks, starts the worker, stops it.
        std::thread host([&] {
            sigset_t set;
            sigemptyset(&set);
            if (c.everySignal) {
                sigfillset(&set);
            } else {
                sigaddset(&set, SIGBUS);
            }
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            KovAudioSvrWorkerThread worker;
            std::atomic<bool> running{false};
            KovAudioSvrStopSignal stop;
            const bool started =
                KovAudioSvrStartWorker(worker, running, stop, KovAudioSvrMakeWorkerName("kovmask", 1), [&] {
                    sigset_t now;
                    pthread_sigmask(SIG_BLOCK, nullptr, &now);
                    busBlocked = sigismember(&now, SIGBUS);
                    usr1Blocked = sigismember(&now, SIGUSR1);
                });
            ASSERT_TRUE(started);
            KovAudioSvrStopWorker(worker, running, stop);
        });
        host.join();
        EXPECT_EQ(0, busBlocked.load());
        EXPECT_EQ(c.everySignal ? 1 : 0, usr1Blocked.load());
    }
}

}  // namespace

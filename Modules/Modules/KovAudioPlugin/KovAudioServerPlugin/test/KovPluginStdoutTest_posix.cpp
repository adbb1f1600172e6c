// A host whose standard output is a pipe that nobody drains, in a child
// process: a client's flood of configuration messages, whose line goes to
// standard output, never blocks a handler call of its own session or of
// another. The parent removes the child's rings whatever became of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Child: floods session a, then sends one message to session b; exits 0 when
// no call took 100 ms or more. The session ids go to `ids` first.
[[noreturn]] void FloodIntoStdout(int ids)
{
    KovTestSession a;
    KovTestSession b;
    const int32_t sent[2] = {a.host.ctx.sessionId, b.host.ctx.sessionId};
    if (write(ids, sent, sizeof sent) != static_cast<ssize_t>(sizeof sent) || a.loadResult != 0 || b.loadResult != 0) {
        _exit(2);
    }
    Clock::duration slowest{};
    const auto timed = [&slowest](KovTestSession& s) {
        const auto start = Clock::now();
        const int rc = s.host.Deliver(kKovMsgAudioSyncCfg);
        slowest = std::max(slowest, Clock::now() - start);
        return rc;
    };
    for (int i = 0; i < 100000; ++i) {
        if (timed(a) != 0) {
            _exit(3);
        }
    }
    if (timed(b) != 0) {
        _exit(3);
    }
    _exit(slowest < std::chrono::milliseconds(100) ? 0 : 1);
}

class StandardOutput : public KovPluginFixture {};

TEST_F(StandardOutput, AFloodIntoAPipeNobodyDrainsNeverBlocksAHandler)
{
    int out[2];
    int ids[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(ids), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(out[0]);  // the parent keeps the read end open and never reads it
        close(ids[0]);
        if (dup2(out[1], STDOUT_FILENO) < 0) {
            _exit(2);
        }
        FloodIntoStdout(ids[1]);
    }
    close(out[1]);
    close(ids[1]);
    int32_t sessions[2] = {-1, -1};
    const bool gotIds = read(ids[0], sessions, sizeof sessions) == static_cast<ssize_t>(sizeof sessions);
    close(ids[0]);

    int status = 0;
    bool ended = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!ended && Clock::now() < deadline) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    for (int32_t id : sessions) {
        if (id >= 0) {
            DaxWaveRemove(id);
        }
    }
    ASSERT_TRUE(gotIds);
    ASSERT_TRUE(ended) << "a handler call blocked on the full pipe (the child was killed after 60 s)";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a call took 100 ms or more; 2, 3: the sessions did not load or answer";
}

}  // namespace

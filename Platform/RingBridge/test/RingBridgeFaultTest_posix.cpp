// The SIGBUS guard of the rings whatever the host did to its signals: a
// thread that blocks SIGBUS makes the ring call that faults. Each case runs in
// a forked child, so that a fault the guard misses is seen as the child's
// death; the parent removes the sessions the child made.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "RingBridgeTestSupport.h"

namespace {

using kovtest::RingFixture;

constexpr int kBroken = -13;

// How a child ended and what it wrote to its report pipe.
struct ChildEnd {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string text;
    std::string Describe() const
    {
        const std::string how = exited        ? "exited with " + std::to_string(code)
                                : signal != 0 ? "died of signal " + std::to_string(signal)
                                              : "killed (blocked)";
        return how + (text.empty() ? "" : ": " + text);
    }
};

// Forks; the child runs body(reportFd) and _exits with its result. Waits for
// it at most two minutes, then kills it.
ChildEnd RunInChild(const std::function<int(int)>& body)
{
    ChildEnd end;
    int fds[2];
    if (pipe(fds) != 0) {
        end.text = "no pipe";
        return end;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buf[512];
    for (;;) {
        pollfd p{fds[0], POLLIN, 100};
        const int r = poll(&p, 1, 100);
        if (r > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            end.text.append(buf, static_cast<std::size_t>(n));
        } else if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (end.signal == SIGKILL && std::chrono::steady_clock::now() >= deadline) {
        end.signal = 0;
    }
    return end;
}

void Say(int fd, const std::string& text)
{
    (void)!write(fd, text.data(), text.size());
}

// Shrinks the object of a session's ring to 0 bytes, as a peer does.
bool ShrinkRing(int sid, const char* device)
{
    const std::string name = "/" + kovtest::TestNamespace() + "." + std::to_string(sid) + "." + device;
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ftruncate(fd, 0) == 0;
    close(fd);
    return ok;
}

bool Blocked(int sig)
{
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

class RingBridgeFault : public RingFixture {
protected:
    // Opens the app and device sides of a session's play ring; false when either failed.
    static bool OpenPair(int sid, void** app, void** dev)
    {
        const kovtest::NameBuffer name = kovtest::Name("MixerPlayDevice");
        return DaxWaveAppMappingOpen(sid, name.data(), kDaxWaveDirectionPlay, app) == 0 &&
               DaxWaveDeviceOpen(sid, "MixerPlayDevice", dev) == 0;
    }
};

// ---- A thread that blocks SIGBUS makes the ring call that faults.

struct BlockedCase {
    const char* what;
    bool everySignal;  // else SIGBUS alone
    const char* call;
    int (*op)(void* app, void* dev);
};

int OpRead(void* app, void*)
{
    unsigned char buf[64];
    unsigned got = 0;
    return DaxWaveAppMappingRead(app, buf, sizeof buf, &got);
}

int OpDeviceWrite(void*, void* dev)
{
    const unsigned char buf[64] = {1, 2, 3};
    unsigned written = 0;
    return DaxWaveDeviceWrite(dev, buf, sizeof buf, &written);
}

int OpLevel(void* app, void*)
{
    unsigned level = 0;
    return DaxWaveAppMappingDataOfBuffer(app, &level);
}

int OpProducerReset(void* app, void*)
{
    return DaxWaveAppMappingWritePositionEqualToReadPosition(app);
}

TEST_F(RingBridgeFault, ThreadBlockingSigbusSurvivesTheFaultOfItsCallAndKeepsItsMask)
{
    const BlockedCase cases[] = {
        {"SIGBUS blocked", false, "read", OpRead},
        {"SIGBUS blocked", false, "device write", OpDeviceWrite},
        {"SIGBUS blocked", false, "level", OpLevel},
        {"every signal blocked", true, "producer reset", OpProducerReset},
        {"every signal blocked", true, "device write", OpDeviceWrite},
    };
    for (const BlockedCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.call);
        const int sid = NewSession();
        const ChildEnd end = RunInChild([&](int report) {
            sigset_t set;
            if (c.everySignal) {
                sigfillset(&set);
            } else {
                sigemptyset(&set);
                sigaddset(&set, SIGBUS);
            }
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            void* app = nullptr;
            void* dev = nullptr;
            if (!OpenPair(sid, &app, &dev) || !ShrinkRing(sid, "MixerPlayDevice")) {
                Say(report, "open or shrink failed");
                return 1;
            }
            const int rc = c.op(app, dev);
            if (rc != kBroken) {
                Say(report, "the call returned " + std::to_string(rc));
                return 2;
            }
            if (!Blocked(SIGBUS) || (c.everySignal && !Blocked(SIGUSR1))) {
                Say(report, "the call left the thread's mask changed");
                return 3;
            }
            return 0;
        });
        EXPECT_TRUE(end.exited && end.code == 0) << end.Describe();
    }
}

}  // namespace

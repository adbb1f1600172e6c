// The SIGBUS guard of the rings whatever the host did to its signals: a
// thread that blocks SIGBUS, a SIGBUS handler installed after the guard's
// (with the flags and mask the kernel would honour for it), and more mappings
// than a fixed table would hold. Each case runs in a forked child, so that a
// fault the guard misses is seen as the child's death; the parent removes the
// sessions the child made.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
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
    char path[512];
    if (DaxWaveObjectPath(sid, device, path, sizeof path) != 0) {
        return false;
    }
    const int fd = open(path, O_RDWR | O_CLOEXEC);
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

// A fault nobody's ring is part of: a page of a memory file shrunk under its
// mapping (the mapping is made anew for each fault).
volatile unsigned char* ForeignPage()
{
    const int fd = memfd_create("kovforeign", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0) {
        return nullptr;
    }
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const bool shrunk = ftruncate(fd, 0) == 0;
    close(fd);
    return p == MAP_FAILED || !shrunk ? nullptr : static_cast<volatile unsigned char*>(p);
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

// ---- A SIGBUS handler installed after the guard's.

// What the later handler saw; written in the handler, read by the child's main thread.
std::atomic<int> g_calls{0};
std::atomic<bool> g_sawBusBlocked{false};
std::atomic<bool> g_sawUsr1Blocked{false};
std::atomic<bool> g_armed{false};
sigjmp_buf g_back;

void Record()
{
    g_calls.fetch_add(1);
    g_sawBusBlocked.store(Blocked(SIGBUS));
    g_sawUsr1Blocked.store(Blocked(SIGUSR1));
    if (!g_armed.load()) {
        // A fault it was not expecting: the peer's, which the guard should have absorbed.
        static const char text[] = "the later handler got a fault inside a ring";
        (void)!write(2, text, sizeof text - 1);
        _exit(20);
    }
    g_armed.store(false);
    siglongjmp(g_back, 1);
}

void LaterHandler(int)
{
    Record();
}

void LaterAction(int, siginfo_t*, void*)
{
    Record();
}

// Makes a foreign fault; true when the later handler took it (and jumped back).
bool ForeignFaultReachesTheLaterHandler()
{
    volatile unsigned char* page = ForeignPage();
    if (page == nullptr) {
        return false;
    }
    const int before = g_calls.load();
    if (sigsetjmp(g_back, 1) == 0) {
        g_armed.store(true);
        page[10] = 1;  // faults
        g_armed.store(false);
        return false;
    }
    return g_calls.load() == before + 1;
}

struct ChainCase {
    const char* what;
    unsigned flags;
    bool maskUsr1;
};

TEST_F(RingBridgeFault, HandlerInstalledLaterGetsForeignFaultsAsTheKernelWouldDeliverThem)
{
    const ChainCase cases[] = {
        {"plain handler", 0, false},
        {"SA_SIGINFO", SA_SIGINFO, false},
        {"SA_RESETHAND", SA_SIGINFO | SA_RESETHAND, false},
        {"SA_NODEFER", SA_SIGINFO | SA_NODEFER, false},
        {"sa_mask with SIGUSR1", SA_SIGINFO, true},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int first = NewSession();
        const int second = NewSession();
        const int third = NewSession();
        const ChildEnd end = RunInChild([&](int report) {
            void* app = nullptr;
            void* dev = nullptr;
            if (!OpenPair(first, &app, &dev)) {
                Say(report, "first open failed");
                return 1;
            }
            DaxWaveTakeGuardRestores();
            struct sigaction later = {};
            if ((c.flags & SA_SIGINFO) != 0) {
                later.sa_sigaction = LaterAction;
            } else {
                later.sa_handler = LaterHandler;
            }
            later.sa_flags = static_cast<int>(c.flags);
            sigemptyset(&later.sa_mask);
            if (c.maskUsr1) {
                sigaddset(&later.sa_mask, SIGUSR1);
            }
            sigaction(SIGBUS, &later, nullptr);
            // The next open finds its guard replaced and puts it back.
            if (!OpenPair(second, &app, &dev) || !ShrinkRing(second, "MixerPlayDevice")) {
                Say(report, "second open or shrink failed");
                return 1;
            }
            const unsigned restores = DaxWaveTakeGuardRestores();
            if (restores != 1 || DaxWaveTakeGuardRestores() != 0) {
                Say(report, "the open reported " + std::to_string(restores) + " restores of the guard");
                return 9;
            }
            if (OpRead(app, dev) != kBroken) {
                Say(report, "the shrunk ring did not answer broken");
                return 2;
            }
            if (!ForeignFaultReachesTheLaterHandler()) {
                Say(report, "a foreign fault did not reach the later handler");
                return 3;
            }
            if (g_sawBusBlocked.load() != ((c.flags & SA_NODEFER) == 0) || g_sawUsr1Blocked.load() != c.maskUsr1) {
                Say(report, std::string("the later handler ran with SIGBUS ") +
                                (g_sawBusBlocked.load() ? "blocked" : "unblocked") + " and SIGUSR1 " +
                                (g_sawUsr1Blocked.load() ? "blocked" : "unblocked"));
                return 4;
            }
            if (Blocked(SIGUSR1) || Blocked(SIGBUS)) {
                Say(report, "the mask was not restored after the later handler");
                return 5;
            }
            // The peer's faults stay ours, also after a one-shot handler fired.
            if (!OpenPair(third, &app, &dev) || !ShrinkRing(third, "MixerPlayDevice") || OpRead(app, dev) != kBroken) {
                Say(report, "a later shrink was not absorbed");
                return 6;
            }
            if (DaxWaveTakeGuardRestores() != 0) {
                Say(report, "an open with the guard in place reported a restore");
                return 10;
            }
            if ((c.flags & SA_RESETHAND) != 0) {
                Say(report, "reset:");
                volatile unsigned char* page = ForeignPage();
                if (page != nullptr) {
                    page[10] = 1;  // the default action now: ends the child
                }
                Say(report, "survived a foreign fault after its one-shot handler");
                return 7;
            }
            return ForeignFaultReachesTheLaterHandler() ? 0 : 8;
        });
        if ((c.flags & SA_RESETHAND) != 0) {
            EXPECT_TRUE(!end.exited && end.signal == SIGBUS && end.text == "reset:") << end.Describe();
        } else {
            EXPECT_TRUE(end.exited && end.code == 0) << end.Describe();
        }
    }
}

// ---- More mappings than a fixed table of 4096 would hold.

TEST_F(RingBridgeFault, ShrinkAfterFifteenHundredSessionsIsAbsorbed)
{
    constexpr int kSessions = 1500;
    std::vector<int> sids;
    for (int i = 0; i < kSessions; ++i) {
        sids.push_back(NewSession());
    }
    const ChildEnd end = RunInChild([&](int report) {
        const kovtest::NameBuffer play = kovtest::Name("MixerPlayDevice");
        const kovtest::NameBuffer record = kovtest::Name("MixerRecordDevice");
        void* app = nullptr;
        for (int sid : sids) {
            void* session = nullptr;
            void* rec = nullptr;
            if (DaxWaveMainMappingCreate(sid, &session) != 0 ||
                DaxWaveAppMappingOpen(sid, record.data(), kDaxWaveDirectionRecord, &rec) != 0 ||
                DaxWaveAppMappingOpen(sid, play.data(), kDaxWaveDirectionPlay, &app) != 0) {
                Say(report, "open of session " + std::to_string(sid) + " failed");
                return 1;
            }
        }
        if (!ShrinkRing(sids.back(), "MixerPlayDevice")) {
            return 1;
        }
        const int rc = OpRead(app, nullptr);
        for (int sid : sids) {
            DaxWaveRemove(sid);
        }
        if (rc != kBroken) {
            Say(report, "the last session's shrunk ring answered " + std::to_string(rc));
            return 2;
        }
        return 0;
    });
    EXPECT_TRUE(end.exited && end.code == 0) << end.Describe();
}

}  // namespace

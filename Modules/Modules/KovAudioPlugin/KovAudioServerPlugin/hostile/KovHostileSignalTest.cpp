// The plug-in against a peer that makes its ring accesses fault (an object
// shrunk, or a hole punched into it on a full tmpfs) in hosts that treat
// SIGBUS their own way: a host that blocks every signal in every thread
// before it loads the plug-in, a host whose message thread alone blocks
// SIGBUS, and a host that installs its own SIGBUS handler after the first
// load. Each case runs the host in a forked child that loads the built
// plug-in by path; the child must survive, and a SIGBUS that is not the
// rings' must still reach the host's own handler.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovHostileChild.h"
#include "KovHostileHost.h"
#include "KovHostileShm.h"
#include "KovHostileSteps.h"

using namespace std::chrono_literals;

namespace {

constexpr int kVictim = 21;
constexpr int kBystander = 22;
constexpr int kBroken = -13;
constexpr auto kChildDeadline = 120s;
constexpr size_t kPage = 4096;

// The speaker's answer to one more chunk: kBroken once the ring's mapping was replaced.
int SpeakerWrite(KovHostileSession* s)
{
    const std::vector<char> chunk(kKovHostileChunk, 1);
    unsigned written = 0;
    return DaxWaveDeviceWrite(s->speaker, chunk.data(), kKovHostileChunk, &written);
}

bool SigbusBlocked()
{
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGBUS) == 1;
}

void BlockSignals(bool every)
{
    sigset_t set;
    sigemptyset(&set);
    if (every) {
        sigfillset(&set);
    } else {
        sigaddset(&set, SIGBUS);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Enters a private mount namespace with a tmpfs of `size` on /dev/shm (a user
// namespace too when not root); false, with the reason, where that is not allowed.
bool PrivateTmpfs(const char* size, std::string* why)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        *why = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    if (uid != 0) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    const std::string options = std::string("size=") + size + ",mode=1777";
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kovsmall", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Frees the data pages of a ring object (everything past its first page).
bool PunchHole(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(kPage),
                              static_cast<off_t>(kDaxWaveRingCapacity)) == 0;
    close(fd);
    return ok;
}

// Fills the file system of `path` to the last byte; true when it ran out of space.
bool FillUp(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> block(65536, 0x11);
    size_t chunk = block.size();
    for (;;) {
        const ssize_t n = write(fd, block.data(), chunk);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == ENOSPC && chunk > 1) {
            chunk = 1;  // the last partial block, byte by byte
            continue;
        }
        break;
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

class KovHostileSignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_ns = "kovsignal" + std::to_string(static_cast<long>(getpid())) + "t" + std::to_string(counter++);
        KovShmRemoveNamespace(m_ns);
    }
    void TearDown() override { KovShmRemoveNamespace(m_ns); }

    void ExpectClean(const KovChildOutcome& out) { EXPECT_TRUE(out.exited && out.code == 0) << out.Describe(); }

    std::string m_ns;
};

// ---- Hosts that block SIGBUS.

// What the peer does while the victim's session plays.
enum class KovFault { kShrinkEverything, kShrinkRecordRing };

struct KovBlockCase {
    const char* name;
    bool everySignal;  // every signal, else SIGBUS alone
    bool beforeLoad;   // blocked before the load (the workers inherit it), else on the message thread after it
    KovFault fault;
};

void PrintTo(const KovBlockCase& row, std::ostream* os)
{
    *os << row.name;
}

class KovHostileBlockedTest : public KovHostileSignalTest, public ::testing::WithParamInterface<KovBlockCase> {};

// The victim and a bystander play until the peer's fault is in place; the
// host then disconnects the victim on its own thread (the plug-in resets both
// rings there), the speaker writes again, and the bystander keeps flowing.
TEST_P(KovHostileBlockedTest, PeerFaultIsAbsorbedWhereverTheRingCallRuns)
{
    const KovBlockCase& row = GetParam();
    KovHostileChild child;
    ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
        if (row.beforeLoad) {
            BlockSignals(row.everySignal);
        }
        return KovHostileWithHost(c, m_ns, [&](KovHostileHost& h) {
            KovHostileSession* a = h.Load(kVictim);
            KovHostileSession* b = h.Load(kBystander);
            if (!KovHostileLoadAndConnect(h, a, c) || !KovHostileLoadAndConnect(h, b, c) ||
                !KovHostileFlows(h, a, c, "victim") || !KovHostileFlows(h, b, c, "bystander")) {
                return 1;
            }
            if (!row.beforeLoad) {
                BlockSignals(row.everySignal);
            }
            c.SignalReady();
            KovHostilePlayUntilParentDone(h, c, {a, b});
            const int disconnect = a->host.Deliver(kKovMsgClientDisconnect);
            void* microphone = nullptr;
            unsigned char buf[64];
            unsigned got = 0;
            const int micRc = DaxWaveDeviceOpen(kVictim, "MixerRecordDevice", &microphone) == 0
                                  ? DaxWaveDeviceRead(microphone, buf, sizeof buf, &got)
                                  : 0;
            const int speakerRc = SpeakerWrite(a);
            if (disconnect != 0 || micRc != kBroken ||
                (row.fault == KovFault::kShrinkEverything && speakerRc != kBroken)) {
                c.Report("after the fault: disconnect " + std::to_string(disconnect) + ", microphone read " +
                         std::to_string(micRc) + ", speaker write " + std::to_string(speakerRc));
                return 1;
            }
            if (!KovHostileFlows(h, b, c, "bystander after the fault")) {
                return 1;
            }
            if (!SigbusBlocked()) {
                c.Report("the host thread's mask was changed");
                return 1;
            }
            h.End(a);
            h.End(b);
            return KovHostileCallsBounded(h, c) ? 0 : 1;
        });
    }));
    ASSERT_TRUE(child.WaitReady(kChildDeadline)) << child.Finish(1s).Describe();
    if (row.fault == KovFault::kShrinkEverything) {
        KovShmAttacker peer(3);
        EXPECT_EQ(peer.MapSession(m_ns, kVictim), 3u);
        peer.Shrink(0);
        // The play thread and the speaker meet it first.
        std::this_thread::sleep_for(500ms);
    } else {
        // The command thread looks at the record ring once a second: the
        // disconnect on the host's thread is almost always the first to touch it.
        EXPECT_EQ(0, truncate(KovShmRingPath(m_ns, kVictim, "MixerRecordDevice").c_str(), 0));
    }
    child.SignalDone();
    ExpectClean(child.Finish(kChildDeadline));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, KovHostileBlockedTest,
    ::testing::Values(
        KovBlockCase{"EverySignalBeforeLoadShrinkWhilePlaying", true, true, KovFault::kShrinkEverything},
        KovBlockCase{"EverySignalBeforeLoadShrinkRecordRingThenDisconnect", true, true, KovFault::kShrinkRecordRing},
        KovBlockCase{"SigbusOnMessageThreadShrinkRecordRingThenDisconnect", false, false, KovFault::kShrinkRecordRing}),
    [](const ::testing::TestParamInfo<KovBlockCase>& info) { return std::string(info.param.name); });

// A host that blocks every signal plays one session on a small private tmpfs;
// the peer punches a hole into both rings' data and fills the tmpfs, so the
// next access to a freed page has nothing to allocate and faults.
TEST_F(KovHostileSignalTest, EverySignalBlockedSurvivesAHolePunchedIntoAFullTmpfs)
{
    KovHostileChild child;
    ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
        std::string why;
        if (!PrivateTmpfs("2m", &why)) {
            c.Report(why);
            return kKovChildSkip;
        }
        KovHostileChild host;
        const bool started = host.Start([&](KovHostileChild& hc) {
            BlockSignals(true);
            return KovHostileWithHost(hc, m_ns, [&](KovHostileHost& h) {
                KovHostileSession* a = h.Load(kVictim);
                if (!KovHostileLoadAndConnect(h, a, hc) || !KovHostileFlows(h, a, hc, "victim")) {
                    return 1;
                }
                hc.SignalReady();
                KovHostilePlayUntilParentDone(h, hc, {a});
                const int disconnect = a->host.Deliver(kKovMsgClientDisconnect);
                const int speakerRc = SpeakerWrite(a);
                if (disconnect != 0 || speakerRc != kBroken) {
                    hc.Report("after the hole: disconnect " + std::to_string(disconnect) + ", speaker write " +
                              std::to_string(speakerRc));
                    return 1;
                }
                h.End(a);
                return KovHostileCallsBounded(h, hc) ? 0 : 1;
            });
        });
        if (!started || !host.WaitReady(kChildDeadline)) {
            c.Report("the host did not start: " + host.Finish(1s).Describe());
            return 1;
        }
        const std::string filler = "/dev/shm/" + m_ns + ".filler";
        const bool attacked = PunchHole(KovShmRingPath(m_ns, kVictim, "MixerPlayDevice")) &&
                              PunchHole(KovShmRingPath(m_ns, kVictim, "MixerRecordDevice")) && FillUp(filler);
        std::this_thread::sleep_for(500ms);
        host.SignalDone();
        const KovChildOutcome out = host.Finish(kChildDeadline);
        unlink(filler.c_str());
        KovShmRemoveNamespace(m_ns);
        if (!attacked) {
            c.Report("the hole or the fill failed");
            return 1;
        }
        c.Report(out.Describe());
        return out.exited && out.code == 0 ? 0 : 1;
    }));
    const KovChildOutcome out = child.Finish(kChildDeadline);
    if (out.exited && out.code == kKovChildSkip) {
        GTEST_SKIP() << "no private mount namespace here: " << out.text;
    }
    ExpectClean(out);
}

// ---- A host that installs its own SIGBUS handler after the first load.

// What the host's handler saw; written in the handler, read by the child's main thread.
std::atomic<int> g_hostHandlerCalls{0};
std::atomic<bool> g_hostHandlerArmed{false};
sigjmp_buf g_hostHandlerBack;

void HostHandler(int, siginfo_t*, void*)
{
    g_hostHandlerCalls.fetch_add(1);
    if (!g_hostHandlerArmed.exchange(false)) {
        // A crash reporter would abort here: the fault was the peer's.
        static const char text[] = "the host's handler got the peer's fault\n";
        (void)!write(2, text, sizeof text - 1);
        _exit(20);
    }
    siglongjmp(g_hostHandlerBack, 1);
}

// A SIGBUS of the host's own (a page of its own file shrunk under it); true
// when the host's handler took it.
bool HostFaultReachesItsHandler()
{
    const int fd = memfd_create("kovhostfault", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kPage)) != 0) {
        return false;
    }
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const bool shrunk = ftruncate(fd, 0) == 0;
    close(fd);
    if (p == MAP_FAILED || !shrunk) {
        return false;
    }
    const int before = g_hostHandlerCalls.load();
    if (sigsetjmp(g_hostHandlerBack, 1) == 0) {
        g_hostHandlerArmed.store(true);
        static_cast<volatile unsigned char*>(p)[1] = 1;  // faults
        g_hostHandlerArmed.store(false);
        return false;
    }
    return g_hostHandlerCalls.load() == before + 1;
}

struct KovLaterHandlerCase {
    const char* name;
    unsigned flags;  // besides SA_SIGINFO
};

void PrintTo(const KovLaterHandlerCase& row, std::ostream* os)
{
    *os << row.name;
}

class KovHostileLaterHandlerTest : public KovHostileSignalTest,
                                   public ::testing::WithParamInterface<KovLaterHandlerCase> {};

TEST_P(KovHostileLaterHandlerTest, PeerFaultIsAbsorbedAndTheHostsOwnStillReachesItsHandler)
{
    const KovLaterHandlerCase& row = GetParam();
    const bool oneShot = (row.flags & SA_RESETHAND) != 0;
    KovHostileChild child;
    ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
        return KovHostileWithHost(c, m_ns, [&](KovHostileHost& h) {
            KovHostileSession* a = h.Load(kVictim);
            struct sigaction mine = {};
            mine.sa_sigaction = HostHandler;
            mine.sa_flags = static_cast<int>(SA_SIGINFO | row.flags);
            sigemptyset(&mine.sa_mask);
            sigaction(SIGBUS, &mine, nullptr);
            // This load finds the guard replaced, puts it back and says so.
            KovHostileSession* b = h.Load(kBystander);
            if (!KovHostileLoadAndConnect(h, a, c) || !KovHostileLoadAndConnect(h, b, c) ||
                !KovHostileFlows(h, a, c, "victim") || !KovHostileFlows(h, b, c, "bystander")) {
                return 1;
            }
            c.SignalReady();
            KovHostilePlayUntilParentDone(h, c, {a, b});
            const int speakerRc = SpeakerWrite(a);
            if (speakerRc != kBroken || g_hostHandlerCalls.load() != 0) {
                c.Report("after the shrink: speaker write " + std::to_string(speakerRc) + ", host handler calls " +
                         std::to_string(g_hostHandlerCalls.load()));
                return 1;
            }
            if (!KovHostileFlows(h, b, c, "bystander after the shrink")) {
                return 1;
            }
            h.End(a);
            h.End(b);
            const std::string line =
                "audio svr sessionID[" + std::to_string(kBystander) + "], ring fault guard restored";
            if (!KovHostileHasLine(h, 1, line)) {
                c.Report("no level-1 line \"" + line + "\"\n" + KovHostileLogDump(h));
                return 1;
            }
            if (!KovHostileCallsBounded(h, c)) {
                return 1;
            }
            if (!HostFaultReachesItsHandler()) {
                c.Report("the host's own fault did not reach its handler");
                return 1;
            }
            if (oneShot) {
                // Reset to the default action by its first delivery: the next one ends the host.
                c.Report("reset");
                HostFaultReachesItsHandler();
                c.Report("survived its own fault after its one-shot handler fired");
                return 1;
            }
            return HostFaultReachesItsHandler() ? 0 : 1;
        });
    }));
    ASSERT_TRUE(child.WaitReady(kChildDeadline)) << child.Finish(1s).Describe();
    KovShmAttacker peer(5);
    EXPECT_EQ(peer.MapSession(m_ns, kVictim), 3u);
    peer.Shrink(0);
    std::this_thread::sleep_for(500ms);
    child.SignalDone();
    const KovChildOutcome out = child.Finish(kChildDeadline);
    if (oneShot) {
        EXPECT_TRUE(!out.exited && out.signal == SIGBUS && out.text == "reset\n") << out.Describe();
    } else {
        ExpectClean(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Handlers, KovHostileLaterHandlerTest,
                         ::testing::Values(KovLaterHandlerCase{"Plain", 0},
                                           KovLaterHandlerCase{"OneShot", SA_RESETHAND}),
                         [](const ::testing::TestParamInfo<KovLaterHandlerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

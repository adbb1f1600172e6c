// The plug-in against a hostile peer: another process of the session's user
// (or another user) that rewrites, holds, shrinks or pre-creates the shared
// objects of the wave rings, a tmpfs that is full, and a host buffer that ends
// before the length its header claims. Each case runs the host in a forked
// child that loads the built plug-in by path; the test process is the attacker
// (or forks one). Every case checks that the child survives, that a session
// nobody attacks keeps its packets flowing and that no host call blocked
// longer than a second.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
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

constexpr int kVictim = 11;
constexpr int kBystander = 12;
constexpr int kResultGeneral = -10000;
constexpr auto kChildDeadline = 120s;
constexpr auto kHoldLimit = 60s;

// The child of the attacks on a running session: the victim and a bystander
// play until the parent's attack has ended; the bystander's packets keep
// flowing throughout; the victim's session then ends and opens again on fresh
// objects, which play.
int PlayUnderAttack(KovHostileChild& c, const std::string& ns)
{
    return KovHostileWithHost(c, ns, [&](KovHostileHost& h) {
        KovHostileSession* a = h.Load(kVictim);
        KovHostileSession* b = h.Load(kBystander);
        if (!KovHostileLoadAndConnect(h, a, c) || !KovHostileLoadAndConnect(h, b, c) ||
            !KovHostileFlows(h, a, c, "victim before the attack") ||
            !KovHostileFlows(h, b, c, "bystander before the attack")) {
            return 1;
        }
        c.SignalReady();
        const size_t bPackets = h.Packets(b);
        const unsigned bChunks = b->chunksPlayed;
        KovHostilePlayUntilParentDone(h, c, {a, b});
        const unsigned stored = b->chunksPlayed - bChunks;
        if (!h.WaitPackets(b, bPackets + stored * 4 / 5, kKovHostileFlowDeadline)) {
            c.Report("bystander stalled during the attack: " + std::to_string(stored) + " chunks, " +
                     std::to_string(h.Packets(b) - bPackets) + " packets");
            return 1;
        }
        h.End(a);
        KovHostileSession* again = h.Load(kVictim);
        if (!KovHostileLoadAndConnect(h, again, c) || !KovHostileFlows(h, again, c, "victim opened again") ||
            !KovHostileFlows(h, b, c, "bystander after the attack")) {
            return 1;
        }
        h.End(again);
        h.End(b);
        return KovHostileCallsBounded(h, c) ? 0 : 1;
    });
}

// CPU time in ns of this process's thread named `name` (its scheduler
// statistics), or -1 when there is none.
long long ThreadCpuNs(const std::string& name)
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    long long ns = -1;
    while (const dirent* entry = readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string text;
        if (entry->d_name[0] == '.' || !std::getline(comm, text) || text != name) {
            continue;
        }
        std::ifstream stat(task + "/schedstat");
        stat >> ns;
        break;
    }
    closedir(dir);
    return ns;
}

// The victim's ring is kept looking full by the parent, which plays nothing;
// the bystander plays in real time. After the victim's burst has gone, over
// three seconds: the victim sends about the packet rate, and its play thread
// costs at most twice the bystander's.
int PlayBesideAFakingPeer(KovHostileChild& c, const std::string& ns)
{
    return KovHostileWithHost(c, ns, [&](KovHostileHost& h) {
        KovHostileSession* a = h.Load(kVictim);
        KovHostileSession* b = h.Load(kBystander);
        if (!KovHostileLoadAndConnect(h, a, c) || !KovHostileLoadAndConnect(h, b, c) ||
            !KovHostileFlows(h, b, c, "bystander before the attack")) {
            return 1;
        }
        c.SignalReady();
        const auto playFor = [&](std::chrono::milliseconds span) {
            const auto until = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < until) {
                h.PlayChunk(b);
                KovHostilePace();
            }
        };
        playFor(3s);  // the victim's burst of one ring goes out meanwhile
        const std::string victim = "kovplay" + std::to_string(kVictim);
        const std::string bystander = "kovplay" + std::to_string(kBystander);
        const long long victimCpu = ThreadCpuNs(victim);
        const long long bystanderCpu = ThreadCpuNs(bystander);
        const size_t victimPackets = h.Packets(a);
        const auto start = std::chrono::steady_clock::now();
        playFor(3s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double victimMs = static_cast<double>(ThreadCpuNs(victim) - victimCpu) / 1e6;
        const double bystanderMs = static_cast<double>(ThreadCpuNs(bystander) - bystanderCpu) / 1e6;
        const size_t sent = h.Packets(a) - victimPackets;
        const std::string numbers = std::to_string(sent) + " victim packets in " + std::to_string(seconds) +
                                    " s; play thread CPU victim " + std::to_string(victimMs) + " ms, bystander " +
                                    std::to_string(bystanderMs) + " ms";
        if (victimCpu < 0 || bystanderCpu < 0) {
            c.Report("no play thread found by name");
            return 1;
        }
        if (sent > static_cast<size_t>(seconds * 51.0) + 12 || victimMs > 2.0 * bystanderMs + 5.0) {
            c.Report("the faking peer multiplies the host's work: " + numbers);
            return 1;
        }
        h.End(a);
        h.End(b);
        return KovHostileCallsBounded(h, c) ? 0 : 1;
    });
}

class KovHostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_ns = "kovhostile" + std::to_string(static_cast<long>(getpid())) + "t" + std::to_string(counter++);
        KovShmRemoveNamespace(m_ns);
    }
    void TearDown() override
    {
        KovShmRemoveNamespace(m_ns);
        KovShmRemoveNamespace(m_ns + "p");
    }

    // Sizes of a session's own object and of a ring, as a host creates them.
    void ObjectSizes(size_t* sessionBytes, size_t* ringBytes)
    {
        const std::string probe = m_ns + "p";
        KovHostileChild child;
        ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
            DaxWaveSetNamespace(probe.c_str());
            void* session = nullptr;
            void* ring = nullptr;
            if (DaxWaveMainMappingCreate(1, &session) != 0 ||
                DaxWaveAppMappingOpen(1, "MixerPlayDevice", 0, &ring) != 0) {
                return 1;
            }
            struct stat s1, s2;
            if (stat(KovShmSessionPath(probe, 1).c_str(), &s1) != 0 ||
                stat(KovShmRingPath(probe, 1, "MixerPlayDevice").c_str(), &s2) != 0) {
                return 1;
            }
            c.Report(std::to_string(s1.st_size) + " " + std::to_string(s2.st_size));
            DaxWaveRemove(1);
            return 0;
        }));
        const KovChildOutcome out = child.Finish(kChildDeadline);
        ASSERT_TRUE(out.exited && out.code == 0) << out.Describe();
        std::istringstream in(out.text);
        in >> *sessionBytes >> *ringBytes;
        ASSERT_GT(*sessionBytes, 0u);
        ASSERT_GT(*ringBytes, static_cast<size_t>(kDaxWaveRingCapacity));
    }

    void ExpectClean(const KovChildOutcome& out) { EXPECT_TRUE(out.exited && out.code == 0) << out.Describe(); }

    // Runs `body(host, child)` in a forked child with a host of this test's
    // namespace opened, and expects the child to end cleanly.
    template <typename Body> void RunHostedAndExpectClean(Body body)
    {
        KovHostileChild child;
        ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
            return KovHostileWithHost(c, m_ns, [&](KovHostileHost& h) { return body(h, c); });
        }));
        ExpectClean(child.Finish(kChildDeadline));
    }

    // Starts the victim (PlayUnderAttack) in a forked child, maps its objects
    // as a peer seeded `seed`, runs `attack(peer, child)`, then lets the child
    // end and expects it to end cleanly.
    template <typename Attack> void PlayWhilePeerAttacks(uint64_t seed, Attack attack)
    {
        KovHostileChild child;
        ASSERT_TRUE(child.Start([&](KovHostileChild& c) { return PlayUnderAttack(c, m_ns); }));
        ASSERT_TRUE(child.WaitReady(kChildDeadline)) << child.Finish(1s).Describe();
        KovShmAttacker peer(seed);
        EXPECT_EQ(peer.MapSession(m_ns, kVictim), 3u);
        attack(peer, child);
        child.SignalDone();
        ExpectClean(child.Finish(kChildDeadline));
    }

    std::string m_ns;
};

TEST_F(KovHostilePeerTest, RandomRewritesOfControlBlocksAndDataWhileSessionsPlay)
{
    PlayWhilePeerAttacks(0x6b6f76, [](KovShmAttacker& peer, KovHostileChild& child) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until && !child.Ended()) {
            for (int i = 0; i < 64; ++i) {
                peer.RandomRewrite();
            }
            usleep(200);
        }
    });
}

TEST_F(KovHostilePeerTest, PeerHoldingTheObjectsAndWritingGarbage)
{
    // The holder keeps its mappings and goes on writing until the host ends,
    // also while the host unloads, removes and opens the session again.
    PlayWhilePeerAttacks(0x686f6c64, [](KovShmAttacker& holder, KovHostileChild& child) {
        const auto start = std::chrono::steady_clock::now();
        bool signalled = false;
        while (!child.Ended() && std::chrono::steady_clock::now() - start < kHoldLimit) {
            holder.Garbage();
            if (!signalled && std::chrono::steady_clock::now() - start > 2s) {
                child.SignalDone();
                signalled = true;
            }
            usleep(500);
        }
    });
}

TEST_F(KovHostilePeerTest, PeerFakingAFullRingIsHeldNearRealTime)
{
    KovHostileChild child;
    ASSERT_TRUE(child.Start([&](KovHostileChild& c) { return PlayBesideAFakingPeer(c, m_ns); }));
    ASSERT_TRUE(child.WaitReady(kChildDeadline)) << child.Finish(1s).Describe();
    KovShmAttacker peer(2);
    EXPECT_EQ(peer.MapSession(m_ns, kVictim), 3u);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!child.Ended() && std::chrono::steady_clock::now() < until) {
        peer.FakeFull("MixerPlayDevice");
        std::this_thread::sleep_for(1ms);
    }
    child.SignalDone();
    ExpectClean(child.Finish(kChildDeadline));
}

TEST_F(KovHostilePeerTest, PeerShrinkingTheObjectsWhileSessionsPlay)
{
    PlayWhilePeerAttacks(1, [](KovShmAttacker& peer, KovHostileChild&) {
        for (off_t size : {off_t(300000), off_t(4096), off_t(0)}) {
            std::this_thread::sleep_for(300ms);
            peer.Shrink(size);
        }
        std::this_thread::sleep_for(500ms);
    });
}

// An object that is there before the load and may not be used.
enum class KovPrecreated { kWorldWritable, kWrongSize, kOtherOwner };

struct KovPrecreateCase {
    const char* name;
    const char* device;  // null: the session's own object
    KovPrecreated kind;
};

void PrintTo(const KovPrecreateCase& row, std::ostream* os)
{
    *os << row.name;
}

class KovHostilePrecreatedTest : public KovHostilePeerTest, public ::testing::WithParamInterface<KovPrecreateCase> {};

TEST_P(KovHostilePrecreatedTest, LoadFailsCleanlyAndLeavesTheObjectAlone)
{
    const KovPrecreateCase& row = GetParam();
    constexpr uid_t kNobody = 65534;
    if (row.kind == KovPrecreated::kOtherOwner && geteuid() != 0) {
        GTEST_SKIP() << "an object of another user needs root to create";
    }
    size_t sessionBytes = 0;
    size_t ringBytes = 0;
    ASSERT_NO_FATAL_FAILURE(ObjectSizes(&sessionBytes, &ringBytes));
    const size_t right = row.device == nullptr ? sessionBytes : ringBytes;
    const size_t size = row.kind == KovPrecreated::kWrongSize ? right + 4096 : right;
    const mode_t mode = row.kind == KovPrecreated::kWorldWritable ? 0666 : 0600;
    const uid_t owner = row.kind == KovPrecreated::kOtherOwner ? kNobody : geteuid();
    const std::string path =
        row.device == nullptr ? KovShmSessionPath(m_ns, kVictim) : KovShmRingPath(m_ns, kVictim, row.device);
    const int fd = KovShmPrecreate(path, size, mode, owner);
    ASSERT_GE(fd, 0) << "cannot pre-create " << path;

    const int rc = row.kind == KovPrecreated::kWrongSize ? -7 : -10;
    const std::string id = std::to_string(kVictim);
    const std::string rcText = std::to_string(rc);
    std::string line;
    if (row.device == nullptr) {
        line = "audio svr sessionID[" + id + "], DaxWaveMainMappingCreate Failed rc[" + rcText + "].";
    } else if (std::strcmp(row.device, "MixerPlayDevice") == 0) {
        line = "audio svr open playobj failed, sessionID[" + id + "], rc[" + rcText + "], hUSS[";
    } else {
        line = "audio svr open recordobj failed, sessionID[" + id + "], rc[" + rcText + "], hUSS[";
    }

    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        KovHostileSession* a = h.Load(kVictim);
        if (a->loadResult != kResultGeneral || !KovHostileHasLine(h, 1, line) ||
            !KovHostileHasLine(h, 1, "audioSvrInfo init failed.")) {
            c.Report("load returned " + std::to_string(a->loadResult) + ", expected " + std::to_string(kResultGeneral) +
                     " and the level-1 line \"" + line + "\"\n" + KovHostileLogDump(h));
            return 1;
        }
        KovHostileSession* b = h.Load(kBystander);
        if (!KovHostileLoadAndConnect(h, b, c) || !KovHostileFlows(h, b, c, "bystander")) {
            return 1;
        }
        h.End(b);
        h.End(a);
        return KovHostileCallsBounded(h, c) ? 0 : 1;
    });
    std::string why;
    EXPECT_TRUE(KovShmUntouched(fd, size, mode, owner, &why)) << path << ": " << why;
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KovHostilePrecreatedTest,
    ::testing::Values(KovPrecreateCase{"SessionWorldWritable", nullptr, KovPrecreated::kWorldWritable},
                      KovPrecreateCase{"SessionWrongSize", nullptr, KovPrecreated::kWrongSize},
                      KovPrecreateCase{"SessionOtherOwner", nullptr, KovPrecreated::kOtherOwner},
                      KovPrecreateCase{"PlayRingWorldWritable", "MixerPlayDevice", KovPrecreated::kWorldWritable},
                      KovPrecreateCase{"PlayRingWrongSize", "MixerPlayDevice", KovPrecreated::kWrongSize},
                      KovPrecreateCase{"PlayRingOtherOwner", "MixerPlayDevice", KovPrecreated::kOtherOwner},
                      KovPrecreateCase{"RecordRingWorldWritable", "MixerRecordDevice", KovPrecreated::kWorldWritable},
                      KovPrecreateCase{"RecordRingWrongSize", "MixerRecordDevice", KovPrecreated::kWrongSize},
                      KovPrecreateCase{"RecordRingOtherOwner", "MixerRecordDevice", KovPrecreated::kOtherOwner}),
    [](const ::testing::TestParamInfo<KovPrecreateCase>& info) { return std::string(info.param.name); });

// A private mount namespace with a tiny tmpfs on /dev/shm: the objects cannot
// be allocated. The load fails with its result, never with a SIGBUS later.
TEST_F(KovHostilePeerTest, FullTmpfsFailsTheLoadCleanly)
{
    KovHostileChild child;
    ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (unshare(flags) != 0) {
            c.Report(std::string("unshare: ") + std::strerror(errno));
            return kKovChildSkip;
        }
        if (uid != 0) {
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("kovfull", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=1777") != 0) {
            c.Report(std::string("mount: ") + std::strerror(errno));
            return kKovChildSkip;
        }
        return KovHostileWithHost(c, m_ns, [&](KovHostileHost& h) {
            KovHostileSession* a = h.Load(kVictim);
            bool noSpace = false;
            for (const auto& l : h.log.Lines()) {
                noSpace = noSpace || (l.level == 1 && l.text.find("rc[-11]") != std::string::npos);
            }
            if (a->loadResult != kResultGeneral || !noSpace || !KovHostileHasLine(h, 1, "audioSvrInfo init failed.")) {
                c.Report("load returned " + std::to_string(a->loadResult) + " without a level-1 line of rc[-11]\n" +
                         KovHostileLogDump(h));
                // A session that loaded on unallocated pages faults once it plays.
                if (a->loaded) {
                    h.Connect(a);
                    for (int i = 0; i < 50; ++i) {
                        h.PlayChunk(a);
                    }
                }
                return 1;
            }
            h.End(a);
            return KovHostileCallsBounded(h, c) ? 0 : 1;
        });
    }));
    const KovChildOutcome out = child.Finish(kChildDeadline);
    if (out.exited && out.code == kKovChildSkip) {
        GTEST_SKIP() << "no private mount namespace here: " << out.text;
    }
    ExpectClean(out);
}

// A session whose object another process created and never sized: its load
// waits a bounded time and fails; another session's load beside it does not wait.
TEST_F(KovHostilePeerTest, ZeroSizeObjectDoesNotStallAnotherSessionsLoad)
{
    const std::string path = KovShmSessionPath(m_ns, kVictim);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        KovHostileSession* a = nullptr;
        long long aMs = 0;
        std::thread victim([&] {
            a = h.Load(kVictim);
            aMs = h.LastCallMs();
        });
        std::this_thread::sleep_for(100ms);
        KovHostileSession* b = h.Load(kBystander);
        const long long bMs = h.LastCallMs();
        victim.join();
        if (bMs >= 1000 || aMs >= 1000) {
            c.Report("loads took " + std::to_string(aMs) + " ms (victim) and " + std::to_string(bMs) +
                     " ms (bystander)");
            return 1;
        }
        if (a->loadResult != kResultGeneral) {
            c.Report("the victim's load returned " + std::to_string(a->loadResult) + "\n" + KovHostileLogDump(h));
            return 1;
        }
        if (!KovHostileLoadAndConnect(h, b, c) || !KovHostileFlows(h, b, c, "bystander")) {
            return 1;
        }
        h.End(b);
        h.End(a);
        return KovHostileCallsBounded(h, c) ? 0 : 1;
    });
}

// The host's message buffer ends at a page the process may not read, right
// after the header (and a packet header), while `length` claims more than a
// message may carry: audio data is dropped before its payload is read, the
// other types read none, and every one returns 0.
TEST_F(KovHostilePeerTest, MessageClaimingMoreThanItsBufferIsNeverReadPast)
{
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        KovHostileSession* a = h.Load(kVictim);
        KovHostileSession* b = h.Load(kBystander);
        if (!KovHostileLoadAndConnect(h, a, c) || !KovHostileLoadAndConnect(h, b, c)) {
            return 1;
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        auto* mem = static_cast<unsigned char*>(
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (mem == MAP_FAILED || mprotect(mem + page, page, PROT_NONE) != 0) {
            c.Report("no guard page");
            return 1;
        }
        const int32_t types[] = {kKovMsgAudioData, kKovMsgClientConnect, kKovMsgIgnored1406, kKovMsgAudioSyncCfg, 0x84};
        const uint32_t lengths[] = {kKovMsgPayloadCap + 1, 0x7FFFFFFFu, 0xFFFFFFFFu};
        // Nothing after the header, or a packet header and 3 codec bytes (the
        // header stays 4-byte aligned).
        const size_t given[] = {0, 16};
        for (int32_t type : types) {
            for (uint32_t length : lengths) {
                for (size_t n : given) {
                    unsigned char* at = mem + page - kKovMsgHeaderSize - n;
                    std::memset(at, 0, kKovMsgHeaderSize);
                    std::memset(at + kKovMsgHeaderSize, 0xA1, n);
                    auto* msg = reinterpret_cast<ModuleMsg*>(at);
                    msg->type = type;
                    msg->length = length;
                    const int rc = a->host.ctx.moduleMsgCallback(&a->host.ctx, msg);
                    if (rc != 0) {
                        c.Report("type " + std::to_string(type) + " of length " + std::to_string(length) +
                                 " returned " + std::to_string(rc));
                        return 1;
                    }
                }
            }
        }
        if (!KovHostileFlows(h, a, c, "session after the overlong messages") ||
            !KovHostileFlows(h, b, c, "bystander")) {
            return 1;
        }
        h.End(a);
        h.End(b);
        return KovHostileCallsBounded(h, c) ? 0 : 1;
    });
}

// Unload of a running session (both workers started, packets flowing) is prompt.
TEST_F(KovHostilePeerTest, UnloadOfRunningSessionsIsPrompt)
{
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        int failures = 0;
        for (int round = 0; round < 3; ++round) {
            std::vector<KovHostileSession*> sessions;
            for (int i = 0; i < 3; ++i) {
                sessions.push_back(h.Load(100 + 10 * round + i));
                if (!KovHostileLoadAndConnect(h, sessions.back(), c) ||
                    !KovHostileFlows(h, sessions.back(), c, "session")) {
                    return 1;
                }
            }
            for (KovHostileSession* s : sessions) {
                const int rc = h.Unload(s);
                const long long ms = h.LastCallMs();
                if (rc != 0 || ms >= 200) {
                    c.Report("unload of session " + std::to_string(s->host.ctx.sessionId) + " returned " +
                             std::to_string(rc) + " after " + std::to_string(ms) + " ms");
                    ++failures;
                }
                h.End(s);
            }
        }
        return failures == 0 && KovHostileCallsBounded(h, c) ? 0 : 1;
    });
}

// A hundred sessions loaded, unloaded and removed leave no object behind and no mapping.
TEST_F(KovHostilePeerTest, RemovedSessionsLeaveNothingBehind)
{
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        for (int i = 0; i < 100; ++i) {
            KovHostileSession* s = h.Load(1000 + i);
            if (!KovHostileLoadAndConnect(h, s, c) || s->speaker == nullptr) {
                return 1;
            }
            h.PlayChunk(s);
            h.End(s);
        }
        int failures = 0;
        for (const auto& path : KovShmNamespaceObjects(m_ns)) {
            if (++failures <= 5) {
                c.Report("left in the folder: " + path);
            }
        }
        std::ifstream maps("/proc/self/maps");
        const std::string needle = KovShmFolder() + "/" + m_ns + ".";
        for (std::string line; std::getline(maps, line);) {
            if (line.find(needle) != std::string::npos && ++failures <= 5) {
                c.Report("still mapped: " + line);
            }
        }
        return failures == 0 && KovHostileCallsBounded(h, c) ? 0 : 1;
    });
}

}  // namespace

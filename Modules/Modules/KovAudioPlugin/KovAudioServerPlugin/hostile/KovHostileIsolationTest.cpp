// The plug-in's sessions kept apart from other users and from each other:
// another user can neither create in the objects' folder nor block a load
// with names in /dev/shm; what stands at a name and can never be a ring is
// removed by the host and the load goes on, a refused object is named in the
// log with its owner and mode; the device side of a session given to a user
// opens that session's objects and no other's; a helper the host forks maps
// nothing of any session. Each case runs the host in a forked child that
// loads the built plug-in by path; another user is a forked child that
// switched to uid 65534 (the tests that need one skip unless run as root).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "DaxWaveHostControl.h"
#include "KovHostileChild.h"
#include "KovHostileHost.h"
#include "KovHostileShm.h"
#include "KovHostileSteps.h"

using namespace std::chrono_literals;

namespace {

constexpr int kVictim = 21;
constexpr int kBystander = 22;
constexpr int kResultGeneral = -10000;
constexpr unsigned kUserA = 65534;
constexpr unsigned kUserB = 65533;
constexpr auto kChildDeadline = 120s;

// Loaded, connected, and ten chunks played come out as at least eight packets.
bool Plays(KovHostileHost& h, KovHostileSession* s, KovHostileChild& c, const char* what)
{
    if (!s->loaded || h.Connect(s) != 0) {
        c.Report(std::string(what) + ": load returned " + std::to_string(s->loadResult) + "\n" + KovHostileLogDump(h));
        return false;
    }
    const size_t before = h.Packets(s);
    for (int i = 0; i < 10; ++i) {
        h.PlayChunk(s);
        std::this_thread::sleep_for(20ms);
    }
    if (!h.WaitPackets(s, before + 8, kKovHostileFlowDeadline)) {
        c.Report(std::string(what) + ": packets do not flow");
        return false;
    }
    return true;
}

// Runs `body` in a forked child as `uid` (groups dropped); its exit code.
int AsUser(unsigned uid, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
            _exit(100);
        }
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class KovHostileIsolationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_ns = "kovisolate" + std::to_string(static_cast<long>(getpid())) + "t" + std::to_string(counter++);
        m_folder = KovShmFolder();
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override { KovShmRemoveNamespace(m_ns); }

    template <typename Body> void RunHostedAndExpectClean(Body body)
    {
        KovHostileChild child;
        ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
            return KovHostileWithHost(c, m_ns, [&](KovHostileHost& h) { return body(h, c); });
        }));
        const KovChildOutcome out = child.Finish(kChildDeadline);
        EXPECT_TRUE(out.exited && out.code == 0) << out.Describe();
    }

    std::string m_ns;
    std::string m_folder;
};

// Another user tries the folder itself and fills /dev/shm with a thousand
// names of future sessions: it may create nothing in the folder, and the
// sessions load and play all the same.
TEST_F(KovHostileIsolationTest, AnotherUserCanNeitherCreateInTheFolderNorBlockALoad)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr int kFirst = 3000;
    constexpr int kSquatted = 1000;
    const std::string inFolder = KovShmSessionPath(m_ns, kFirst);
    const int squatter = AsUser(kUserA, [&] {
        if (open(inFolder.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666) >= 0 || errno != EACCES) {
            return 1;
        }
        for (int i = 0; i < kSquatted; ++i) {
            const std::string old = "/dev/shm/" + m_ns + "." + std::to_string(kFirst + i);
            const int fd = open(old.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                return 2;
            }
            close(fd);
        }
        return 0;
    });
    EXPECT_EQ(0, squatter) << "1: created in the folder, 2: could not fill /dev/shm";
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        for (int i = 0; i < 3; ++i) {
            KovHostileSession* s = h.Load(kFirst + i * 100);
            if (!Plays(h, s, c, "a session whose name another user took in /dev/shm")) {
                return 1;
            }
            h.End(s);
        }
        return 0;
    });
    for (int i = 0; i < kSquatted; ++i) {
        unlink(("/dev/shm/" + m_ns + "." + std::to_string(kFirst + i)).c_str());
    }
}

// What stands at a name before the load. Only the host's user can put it
// there now; a directory or a second name of another session's ring is
// removed and the load goes on, a file of ours in the wrong mode is refused
// with a line naming it, its owner and mode.
struct KovSquatCase {
    const char* name;
    const char* device;  // null: the session's own object
    enum Kind { kDirectory, kSecondName, kWorldWritable } kind;
};

void PrintTo(const KovSquatCase& row, std::ostream* os)
{
    *os << row.name;
}

class KovHostileSquatTest : public KovHostileIsolationTest, public ::testing::WithParamInterface<KovSquatCase> {};

TEST_P(KovHostileSquatTest, SquatterIsRemovedOrNamed)
{
    const KovSquatCase& row = GetParam();
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        KovHostileSession* b = h.Load(kBystander);
        if (!Plays(h, b, c, "bystander")) {
            return 1;
        }
        const std::string path =
            row.device == nullptr ? KovShmSessionPath(m_ns, kVictim) : KovShmRingPath(m_ns, kVictim, row.device);
        const std::string theirs = KovShmRingPath(m_ns, kBystander, "MixerPlayDevice");
        bool made = false;
        switch (row.kind) {
        case KovSquatCase::kDirectory:
            made = mkdir(path.c_str(), 0700) == 0;
            break;
        case KovSquatCase::kSecondName:
            made = link(theirs.c_str(), path.c_str()) == 0;
            break;
        case KovSquatCase::kWorldWritable:
            made = KovShmPrecreate(path, 4096, 0666, geteuid()) >= 0;
            break;
        }
        if (!made) {
            c.Report("cannot make " + path + ": " + std::strerror(errno));
            return 1;
        }
        KovHostileSession* a = h.Load(kVictim);
        if (row.kind == KovSquatCase::kWorldWritable) {
            const std::string line = "audio svr sessionID[" + std::to_string(kVictim) + "], refused object[" + path +
                                     "] owner[" + std::to_string(geteuid()) + "] mode[100666] links[1].";
            if (a->loadResult != kResultGeneral || !KovHostileHasLine(h, 1, line)) {
                c.Report("load returned " + std::to_string(a->loadResult) + " without the level-1 line \"" + line +
                         "\"\n" + KovHostileLogDump(h));
                return 1;
            }
        } else {
            if (!Plays(h, a, c, "victim")) {
                return 1;
            }
            struct stat mine = {};
            struct stat other = {};
            if (lstat(path.c_str(), &mine) != 0 || lstat(theirs.c_str(), &other) != 0 || !S_ISREG(mine.st_mode) ||
                mine.st_ino == other.st_ino || other.st_nlink != 1) {
                c.Report(path + " is not a fresh object of its own (the victim uses the bystander's ring?)");
                return 1;
            }
        }
        if (!Plays(h, b, c, "bystander afterwards")) {
            return 1;
        }
        h.End(a);
        h.End(b);
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Names, KovHostileSquatTest,
    ::testing::Values(KovSquatCase{"SessionDirectory", nullptr, KovSquatCase::kDirectory},
                      KovSquatCase{"PlayRingDirectory", "MixerPlayDevice", KovSquatCase::kDirectory},
                      KovSquatCase{"PlayRingSecondName", "MixerPlayDevice", KovSquatCase::kSecondName},
                      KovSquatCase{"RecordRingSecondName", "MixerRecordDevice", KovSquatCase::kSecondName},
                      KovSquatCase{"RecordRingWorldWritable", "MixerRecordDevice", KovSquatCase::kWorldWritable}),
    [](const ::testing::TestParamInfo<KovSquatCase>& info) { return std::string(info.param.name); });

// Sessions given to two users: the device side of the first, as its user,
// opens and plays into its own ring, and cannot open the other session's ring,
// read its file or list the folder; both sessions play on.
TEST_F(KovHostileIsolationTest, DeviceSideOfOneSessionCannotOpenAnother)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give sessions to other users";
    }
    const std::string theirs = KovShmRingPath(m_ns, kBystander, "MixerPlayDevice");
    KovHostileChild child;
    ASSERT_TRUE(child.Start([&](KovHostileChild& c) {
        return KovHostileWithHost(c, m_ns, [&](KovHostileHost& h) {
            if (DaxWaveSetSessionOwner(kVictim, kUserA, kUserA) != 0 ||
                DaxWaveSetSessionOwner(kBystander, kUserB, kUserB) != 0) {
                c.Report("DaxWaveSetSessionOwner failed");
                return 1;
            }
            KovHostileSession* a = h.Load(kVictim);
            KovHostileSession* b = h.Load(kBystander);
            if (!Plays(h, a, c, "session a") || !Plays(h, b, c, "session b")) {
                return 1;
            }
            c.SignalReady();
            KovHostilePlayUntilParentDone(h, c, {});
            if (!Plays(h, a, c, "session a afterwards") || !Plays(h, b, c, "session b afterwards")) {
                return 1;
            }
            h.End(a);
            h.End(b);
            return 0;
        });
    }));
    ASSERT_TRUE(child.WaitReady(kChildDeadline)) << child.Finish(1s).Describe();
    const int device = AsUser(kUserA, [&] {
        void* h = nullptr;
        unsigned written = 0;
        const char pcm[64] = {};
        if (DaxWaveSetFolder(m_folder.c_str()) != 0 || DaxWaveSetNamespace(m_ns.c_str()) != 0) {
            return 5;
        }
        const int opened = DaxWaveDeviceOpen(kVictim, "MixerPlayDevice", &h);
        if (opened != 0) {
            return 10 - opened;
        }
        if (DaxWaveDeviceWrite(h, pcm, sizeof pcm, &written) != 0 || written != sizeof pcm) {
            return 1;
        }
        if (DaxWaveDeviceOpen(kBystander, "MixerPlayDevice", &h) == 0) {
            return 2;
        }
        if (open(theirs.c_str(), O_RDONLY | O_CLOEXEC) >= 0) {
            return 3;
        }
        if (opendir(m_folder.c_str()) != nullptr) {
            return 4;
        }
        return 0;
    });
    child.SignalDone();
    EXPECT_EQ(0, device) << "1: cannot play into its own ring, 2: the other session's ring opened, 3: the other's "
                            "file opened, 4: the folder listed, 5: the folder or namespace refused, 10 + n: its own "
                            "ring did not open (-n)";
    const KovChildOutcome out = child.Finish(kChildDeadline);
    EXPECT_TRUE(out.exited && out.code == 0) << out.Describe();
}

// A helper the host forks without exec (as one that drops to a session's
// user would be) finds no mapping of any session's objects.
TEST_F(KovHostileIsolationTest, ForkedHelperOfTheHostMapsNoSessionMemory)
{
    const std::string needle = m_folder + "/" + m_ns + ".";
    RunHostedAndExpectClean([&](KovHostileHost& h, KovHostileChild& c) {
        KovHostileSession* a = h.Load(kVictim);
        KovHostileSession* b = h.Load(kBystander);
        if (!Plays(h, a, c, "session a") || !Plays(h, b, c, "session b")) {
            return 1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // Only calls that are safe after a fork of a threaded process.
            const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
            if (maps < 0) {
                _exit(2);
            }
            static char text[1 << 20];
            size_t used = 0;
            for (ssize_t n; (n = read(maps, text + used, sizeof text - 1 - used)) > 0;) {
                used += static_cast<size_t>(n);
            }
            text[used] = '\0';
            _exit(std::strstr(text, needle.c_str()) == nullptr ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            c.Report("the forked helper maps " + needle + "... (status " + std::to_string(status) + ")");
            return 1;
        }
        h.End(a);
        h.End(b);
        return 0;
    });
}

}  // namespace

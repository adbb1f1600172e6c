// Isolation of the ring objects on POSIX: what stands at a name and can never
// be a ring is removed by the host's side, a refused object is reported with
// its owner and mode, a forked child inherits no session memory, removal never
// lists a folder, and a session given to a user is that user's alone. Every
// test whose victim may die runs it in a forked child.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "RingBridgeTestSupport.h"

namespace {

using kovtest::ObjectPath;
using kovtest::RingFixture;

class RingBridgeIsolation : public RingFixture {};

std::string Folder()
{
    char path[4096];
    EXPECT_EQ(0, DaxWaveGetFolder(path, sizeof path));
    return path;
}

// Runs `body` in a forked child and returns its wait status.
int InChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return status;
}

std::string Describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(status);
}

struct Squat {
    const char* what;
    // Makes the squatter at `path`; `other` is a ring of another session.
    std::function<void(const std::string& path, const std::string& other)> make;
};

// Only the host's user can make these in the folder; none of them can be a
// ring, so the host's side removes it, and the open succeeds on a fresh object
// of its own, leaving the other session's ring alone.
TEST_F(RingBridgeIsolation, SquatterAtARingNameIsRemovedAndTheOpenSucceeds)
{
    const Squat cases[] = {
        {"directory", [](const std::string& p, const std::string&) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }},
        {"symbolic link to another session's ring",
         [](const std::string& p, const std::string& other) { ASSERT_EQ(0, symlink(other.c_str(), p.c_str())); }},
        {"fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
        {"second name of another session's ring",
         [](const std::string& p, const std::string& other) { ASSERT_EQ(0, link(other.c_str(), p.c_str())); }},
    };
    for (const Squat& c : cases) {
        const int victim = NewSession();
        const int other = NewSession();
        void* theirs = OpenDevice(other, "MixerPlayDevice");
        const unsigned char marker = 0x77;
        unsigned written = 0;
        ASSERT_EQ(0, DaxWaveDeviceWrite(theirs, &marker, 1, &written)) << c.what;
        const std::string path = ObjectPath(victim, "MixerPlayDevice");
        const std::string otherPath = ObjectPath(other, "MixerPlayDevice");
        c.make(path, otherPath);

        void* mine = OpenApp(victim, "MixerPlayDevice");
        struct stat st = {};
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << c.what;
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), st.st_mode) << c.what;
        EXPECT_EQ(1u, static_cast<unsigned>(st.st_nlink)) << c.what;
        struct stat theirStat = {};
        ASSERT_EQ(0, lstat(otherPath.c_str(), &theirStat)) << c.what;
        EXPECT_NE(theirStat.st_ino, st.st_ino) << c.what << ": the open took the other session's ring";
        EXPECT_EQ(1u, static_cast<unsigned>(theirStat.st_nlink)) << c.what;
        EXPECT_EQ(0u, Level(mine)) << c.what << ": sees the other session's bytes";
        EXPECT_EQ(1u, Level(OpenApp(other, "MixerPlayDevice"))) << c.what;
    }
}

// A file of ours that is not as we make them is refused, left as it is, and
// the refusal says where it is, whose it is and its mode.
TEST_F(RingBridgeIsolation, RefusedObjectIsReportedWithItsPathOwnerAndMode)
{
    const int sid = NewSession();
    const std::string path = ObjectPath(sid, "MixerPlayDevice");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(0, fchmod(fd, 0666));
    close(fd);
    auto name = kovtest::Name("MixerPlayDevice");
    void* h = nullptr;
    EXPECT_EQ(-10, DaxWaveAppMappingOpen(sid, name.data(), 0, &h));
    char seen[4096] = {};
    unsigned owner = 1;
    unsigned mode = 0;
    unsigned links = 0;
    ASSERT_EQ(0, DaxWaveLastRefusal(seen, sizeof seen, &owner, &mode, &links));
    EXPECT_EQ(path, seen);
    EXPECT_EQ(static_cast<unsigned>(geteuid()), owner);
    EXPECT_EQ(static_cast<unsigned>(S_IFREG | 0666), mode);
    EXPECT_EQ(1u, links);
    struct stat st = {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0666), st.st_mode);
    // The next open that succeeds clears the record.
    OpenApp(sid, "MixerRecordDevice");
    EXPECT_EQ(-15, DaxWaveLastRefusal(seen, sizeof seen, &owner, &mode, &links));
}

// A helper the host forks without exec inherits none of the sessions'
// memory, and no descriptor of the folder or its objects survives an exec.
TEST_F(RingBridgeIsolation, ForkedChildInheritsNoSessionMemory)
{
    const int sid = NewSession();
    void* session = nullptr;
    ASSERT_EQ(0, DaxWaveMainMappingCreate(sid, &session));
    OpenApp(sid, "MixerPlayDevice");
    OpenDevice(sid, "MixerRecordDevice");
    const std::string folder = Folder();
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(nullptr, fds);
    while (const dirent* e = readdir(fds)) {
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).compare(0, folder.size(), folder) == 0) {
            EXPECT_NE(0, fcntl(std::atoi(e->d_name), F_GETFD) & FD_CLOEXEC) << target;
        }
    }
    closedir(fds);
    const std::string needle = folder + "/" + kovtest::TestNamespace() + ".";
    const int status = InChild([&] {
        const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps < 0) {
            return 2;
        }
        static char text[1 << 20];
        size_t used = 0;
        for (ssize_t n; (n = read(maps, text + used, sizeof text - 1 - used)) > 0;) {
            used += static_cast<size_t>(n);
        }
        close(maps);
        text[used] = '\0';
        return std::strstr(text, needle.c_str()) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(0, status) << Describe(status) << " (1: the child maps " << needle << "...)";
}

// Kills the calling process at its first directory read (getdents).
bool ForbidDirectoryReads()
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__NR_getdents)
    constexpr unsigned kOld = __NR_getdents;
#else
    constexpr unsigned kOld = __NR_getdents64;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOld, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// 100,000 foreign files beside the folder, named as the session's objects
// would be: removal unlinks the session's own names and never reads a
// directory (the child dies at the first getdents), and leaves them all.
// A session's objects made by another process (a forked host that ended
// without removing them, a device side): the host's remove still takes the
// plug-in's three names away, and nothing else.
TEST_F(RingBridgeIsolation, RemoveTakesTheSessionsObjectsWhoeverMadeThem)
{
    const int sid = NewSession();
    const int other = NewSession();
    void* keep = OpenApp(other, "MixerPlayDevice");
    ASSERT_NE(nullptr, keep);
    const int status = InChild([&] {
        void* h = nullptr;
        const auto play = kovtest::Name("MixerPlayDevice");
        const auto record = kovtest::Name("MixerRecordDevice");
        return DaxWaveMainMappingCreate(sid, &h) == 0 &&
                       DaxWaveAppMappingOpen(sid, play.data(), kDaxWaveDirectionPlay, &h) == 0 &&
                       DaxWaveAppMappingOpen(sid, record.data(), kDaxWaveDirectionRecord, &h) == 0
                   ? 0
                   : 1;
    });
    ASSERT_EQ("exit 0", Describe(status));
    const std::string paths[] = {ObjectPath(sid, nullptr), ObjectPath(sid, "MixerPlayDevice"),
                                 ObjectPath(sid, "MixerRecordDevice")};
    struct stat st;
    for (const std::string& path : paths) {
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << path << " was not made";
    }
    ASSERT_EQ(0, DaxWaveRemove(sid));
    for (const std::string& path : paths) {
        EXPECT_NE(0, lstat(path.c_str(), &st)) << path << " is still there";
    }
    EXPECT_EQ(0, lstat(ObjectPath(other, "MixerPlayDevice").c_str(), &st)) << "another session's ring went too";
}

TEST_F(RingBridgeIsolation, RemoveReadsNoDirectory)
{
    constexpr int kForeign = 100000;
    const std::string parent = "/dev/shm/" + kovtest::TestNamespace() + "_parent";
    ASSERT_EQ(0, mkdir(parent.c_str(), 0700));
    const std::string folder = parent + "/objects";
    const int sid = NewSession();
    const std::string prefix = kovtest::TestNamespace() + "." + std::to_string(sid);
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parentFd, 0);
    for (int i = 0; i < kForeign; ++i) {
        const std::string n = prefix + ".Foreign" + std::to_string(i);
        const int fd = openat(parentFd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << n;
        close(fd);
    }
    const int status = InChild([&] {
        if (DaxWaveSetFolder(folder.c_str()) != 0) {
            return 2;
        }
        void* h = nullptr;
        auto play = kovtest::Name("MixerPlayDevice");
        if (DaxWaveMainMappingCreate(sid, &h) != 0 || DaxWaveAppMappingOpen(sid, play.data(), 0, &h) != 0) {
            return 3;
        }
        if (!ForbidDirectoryReads()) {
            return 4;
        }
        return DaxWaveRemove(sid) == 0 ? 0 : 5;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << Describe(status)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? ": DaxWaveRemove read a directory" : "");
    struct stat st = {};
    EXPECT_NE(0, stat((folder + "/" + prefix).c_str(), &st)) << "the session's object is still there";
    EXPECT_NE(0, stat((folder + "/" + prefix + ".MixerPlayDevice").c_str(), &st)) << "its ring is still there";
    int left = 0;
    for (int i = 0; i < kForeign; ++i) {
        left += unlinkat(parentFd, (prefix + ".Foreign" + std::to_string(i)).c_str(), 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(kForeign, left);
    close(parentFd);
    rmdir(folder.c_str());
    EXPECT_EQ(0, rmdir(parent.c_str()));
}

// A session given to a user: its objects, those open before and those made
// after, are that user's, owner-only; a process of that user opens them but
// not another session's, cannot list the folder and cannot create in it.
TEST_F(RingBridgeIsolation, SessionGivenToAUserIsThatUsersAlone)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give sessions to other users";
    }
    constexpr unsigned kUserA = 65534;
    constexpr unsigned kUserB = 65533;
    const int a = NewSession();
    const int b = NewSession();
    const std::string folder = Folder();
    const std::string theirs = ObjectPath(b, "MixerPlayDevice");
    int go[2];
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    // The device side of session a, forked before anything is open here.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(go[1]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) {
            _exit(2);
        }
        if (setgroups(0, nullptr) != 0 || setgid(kUserA) != 0 || setuid(kUserA) != 0) {
            _exit(3);
        }
        void* h = nullptr;
        unsigned written = 0;
        const unsigned char marker = 0x42;
        if (DaxWaveSetFolder(folder.c_str()) != 0 || DaxWaveDeviceOpen(a, "MixerPlayDevice", &h) != 0 ||
            DaxWaveDeviceWrite(h, &marker, 1, &written) != 0 || written != 1) {
            _exit(4);
        }
        if (DaxWaveDeviceOpen(b, "MixerPlayDevice", &h) == 0) {
            _exit(5);
        }
        if (open(theirs.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) {
            _exit(6);
        }
        if (opendir(folder.c_str()) != nullptr) {
            _exit(7);
        }
        if (open((folder + "/planted").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0) {
            _exit(8);
        }
        _exit(0);
    }
    close(go[0]);
    void* session = nullptr;
    EXPECT_EQ(0, DaxWaveMainMappingCreate(a, &session));
    EXPECT_EQ(0, DaxWaveSetSessionOwner(a, kUserA, kUserA));
    EXPECT_EQ(0, DaxWaveSetSessionOwner(b, kUserB, kUserB));
    void* mine = OpenApp(a, "MixerPlayDevice");
    OpenApp(b, "MixerPlayDevice");
    struct Expect {
        std::string path;
        unsigned uid;
    };
    for (const Expect& e : {Expect{ObjectPath(a, nullptr), kUserA}, Expect{ObjectPath(a, "MixerPlayDevice"), kUserA},
                            Expect{theirs, kUserB}}) {
        struct stat st = {};
        ASSERT_EQ(0, lstat(e.path.c_str(), &st)) << e.path;
        EXPECT_EQ(e.uid, static_cast<unsigned>(st.st_uid)) << e.path;
        EXPECT_EQ(e.uid, static_cast<unsigned>(st.st_gid)) << e.path;
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), st.st_mode) << e.path;
    }
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << Describe(status) << " (4: its own ring, 5: the other session's ring opened, 6: the other's file opened, "
        << "7: the folder listed, 8: a file created in it)";
    EXPECT_EQ(1u, Level(mine));
}

// The calls of Windows' objects: a SID names nobody here, and there is no object namespace.
TEST_F(RingBridgeIsolation, SidOwnerAndObjectNamespaceAreUnsupported)
{
    const int sid = NewSession();
    for (const char* user : {"S-1-5-21-1111-2222-3333-1001", "garbage", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(-14, DaxWaveSetSessionOwnerSid(sid, user));
    }
    char prefix[64];
    int isPrivate = -1;
    EXPECT_EQ(-14, DaxWaveGetObjectNamespace(prefix, sizeof prefix, &isPrivate));
    EXPECT_EQ(-1, isPrivate);
    EXPECT_NE(nullptr, OpenApp(sid, "Play"));
    EXPECT_EQ(0u, DaxWaveTakeNamespaceFallback());
}

}  // namespace

// The shared region on POSIX: what it accepts of objects made behind its back,
// how it creates its own, and a peer that shrinks an object under a mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "KovShmRegionTestSupport.h"

namespace {

using kovtest::MustOpen;
using kovtest::Object;

constexpr std::size_t kSize = 8192;

// Where the region keeps the object `name`.
std::string Path(const std::string& name)
{
    std::string path;
    EXPECT_EQ(kKovWaveOk, KovShmRegion::PathOf(name, &path)) << name;
    return path;
}

// An object made by someone else: `size` bytes of 0x5A, then `mode`.
void PreCreate(const std::string& name, off_t size, mode_t mode)
{
    const int fd = open(Path(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(0, ftruncate(fd, size));
    std::string bytes(static_cast<std::size_t>(size), '\x5A');
    ASSERT_EQ(size, write(fd, bytes.data(), bytes.size()));
    ASSERT_EQ(0, fchmod(fd, mode));
    close(fd);
}

struct Refused {
    const char* what;
    std::function<void(const std::string&)> make;
    int expected;
};

// Nothing that is not ours, exactly as we would have made it, is used; and
// what is refused is left exactly as it was found.
TEST(KovShmRegionPosix, ForeignObjectsAreRefusedUntouched)
{
    const Refused cases[] = {
        {"world-writable", [](const std::string& n) { PreCreate(n, kSize, 0666); }, kKovWaveNotOwned},
        {"group-readable", [](const std::string& n) { PreCreate(n, kSize, 0640); }, kKovWaveNotOwned},
        {"other size", [](const std::string& n) { PreCreate(n, kSize / 2, 0600); }, kKovWaveLayoutMismatch},
        {"symbolic link",
         [](const std::string& n) {
             PreCreate(n + "_target", kSize, 0600);
             ASSERT_EQ(0, symlink(Path(n + "_target").c_str(), Path(n).c_str()));
         },
         kKovWaveNotOwned},
        {"directory", [](const std::string& n) { ASSERT_EQ(0, mkdir(Path(n).c_str(), 0700)); }, kKovWaveNotOwned},
        {"fifo", [](const std::string& n) { ASSERT_EQ(0, mkfifo(Path(n).c_str(), 0600)); }, kKovWaveNotOwned},
    };
    int index = 0;
    for (const Refused& c : cases) {
        const std::string name = Object(".refused" + std::to_string(index++));
        c.make(name);
        struct stat before = {};
        ASSERT_EQ(0, lstat(Path(name).c_str(), &before)) << c.what;
        KovShmRegion* region = nullptr;
        bool created = false;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.expected, KovShmRegion::Open(name, kSize, &region, &created)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << c.what;
        EXPECT_EQ(nullptr, region) << c.what;
        struct stat after = {};
        ASSERT_EQ(0, lstat(Path(name).c_str(), &after)) << c.what;
        EXPECT_EQ(before.st_mode, after.st_mode) << c.what;
        EXPECT_EQ(before.st_size, after.st_size) << c.what;
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec) << c.what;
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << c.what;
        rmdir(Path(name).c_str());
        unlink(Path(name).c_str());
        unlink(Path(name + "_target").c_str());
    }
}

TEST(KovShmRegionPosix, ObjectOfAnotherOwnerIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give an object to another user";
    }
    const std::string name = Object(".otheruser");
    PreCreate(name, kSize, 0600);
    ASSERT_EQ(0, chown(Path(name).c_str(), 65534, 65534));
    KovShmRegion* region = nullptr;
    bool created = false;
    EXPECT_EQ(kKovWaveNotOwned, KovShmRegion::Open(name, kSize, &region, &created));
    unlink(Path(name).c_str());
}

// A creator that never sizes its object is waited for, but only so long.
TEST(KovShmRegionPosix, UnsizedObjectTimesOutWithinTheBound)
{
    const std::string name = Object(".unsized");
    PreCreate(name, 0, 0600);
    KovShmRegion* region = nullptr;
    bool created = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kKovWaveTimeout, KovShmRegion::Open(name, kSize, &region, &created));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(KovShmRegion::kAttachTimeoutMs));
    EXPECT_LT(took, std::chrono::milliseconds(KovShmRegion::kAttachTimeoutMs + 1000));
    unlink(Path(name).c_str());
}

// Created exclusively, owner-only whatever the umask, and with every byte allocated.
TEST(KovShmRegionPosix, CreatedObjectIsOwnerOnlyAndAllocated)
{
    const std::string name = Object(".created");
    const mode_t old = umask(0);
    KovShmRegion* region = MustOpen(name, kSize, true);
    umask(old);
    ASSERT_NE(nullptr, region);
    struct stat st = {};
    ASSERT_EQ(0, stat(Path(name).c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), st.st_mode);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(static_cast<off_t>(kSize), st.st_size);
    EXPECT_GE(static_cast<off_t>(st.st_blocks) * 512, static_cast<off_t>(kSize));
    EXPECT_FALSE(region->Broken());
    KovShmRegion::Unlink(name);
}

// A peer that truncates the object under our mapping: the access that faults
// completes on zeros and the region reports itself broken. Run in a child, so
// that a failure to absorb the fault is seen as its death.
TEST(KovShmRegionPosix, ShrunkObjectIsAbsorbedAndReportedBroken)
{
    const std::string name = Object(".shrunk");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KovShmRegion* region = nullptr;
        bool created = false;
        if (KovShmRegion::Open(name, kSize, &region, &created) != kKovWaveOk) {
            _exit(10);
        }
        auto* bytes = static_cast<volatile unsigned char*>(region->Data());
        bytes[kSize - 1] = 7;
        const int fd = open(Path(name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ftruncate(fd, 0) != 0) {
            _exit(11);
        }
        close(fd);
        bytes[kSize - 1] = 9;                         // faults: absorbed
        const unsigned char seen = bytes[kSize - 1];  // private zero page now holds our 9
        if (!region->Broken() || seen != 9 || bytes[0] != 0) {
            _exit(12);
        }
        delete region;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    KovShmRegion::Unlink(name);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace

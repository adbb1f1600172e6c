// The shared region on its own: creation versus attachment, layout checks,
// removal of a session's names and recovery of a lock whose holder died.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KovShmRegion.h"
#include "KovWaveResult.h"

namespace {

std::string Object(const std::string& rest)
{
    return "/kovtest_" + std::to_string(static_cast<long>(getpid())) + "_r" + rest;
}

// Regions are never unmapped; the test keeps their records until exit.
std::vector<std::unique_ptr<KovShmRegion>> g_regions;

KovShmRegion* MustOpen(const std::string& name, std::size_t size, bool expectCreated)
{
    KovShmRegion* region = nullptr;
    bool created = !expectCreated;
    EXPECT_EQ(kKovWaveOk, KovShmRegion::Open(name, size, &region, &created)) << name;
    EXPECT_EQ(expectCreated, created) << name;
    g_regions.emplace_back(region);
    return region;
}

TEST(KovShmRegion, SecondOpenAttachesToTheSameBytes)
{
    const std::string name = Object(".1.shared");
    KovShmRegion* first = MustOpen(name, 4096, true);
    KovShmRegion* second = MustOpen(name, 4096, false);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_NE(first->Data(), second->Data());  // two mappings, one object
    std::memcpy(first->Data(), "ring", 4);
    EXPECT_EQ(0, std::memcmp(second->Data(), "ring", 4));
    EXPECT_EQ(4096u, second->Size());
    EXPECT_EQ(kKovWaveOk, KovShmRegion::Unlink(name));
    EXPECT_EQ(kKovWaveOk, KovShmRegion::Unlink(name));  // already gone: fine
}

TEST(KovShmRegion, OtherSizeIsALayoutMismatch)
{
    const std::string name = Object(".2.sized");
    MustOpen(name, 4096, true);
    KovShmRegion* region = nullptr;
    bool created = false;
    EXPECT_EQ(kKovWaveLayoutMismatch, KovShmRegion::Open(name, 8192, &region, &created));
    EXPECT_EQ(nullptr, region);
    KovShmRegion::Unlink(name);
}

TEST(KovShmRegion, UnlinkFamilyRemovesOnlyThatSession)
{
    const char* family[] = {".3", ".3.a", ".3.b"};
    const char* others[] = {".33", ".33.a", ".3b"};
    for (const char* n : family) {
        MustOpen(Object(n), 64, true);
    }
    for (const char* n : others) {
        MustOpen(Object(n), 64, true);
    }
    KovShmRegion::UnlinkFamily(Object(".3"));
    for (const char* n : family) {
        MustOpen(Object(n), 64, true);  // gone, so created anew
        KovShmRegion::Unlink(Object(n));
    }
    for (const char* n : others) {
        MustOpen(Object(n), 64, false);  // untouched
        KovShmRegion::Unlink(Object(n));
    }
}

TEST(KovShmRegion, LockOfADeadHolderIsRecovered)
{
    const std::string name = Object(".4.lock");
    KovShmRegion* region = MustOpen(name, 64, true);
    ASSERT_NE(nullptr, region);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Dies holding the lock.
        _exit(region->Lock() == kKovWaveOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(kKovWaveOk, region->Lock());
    region->Unlock();
    EXPECT_EQ(kKovWaveOk, region->Lock());
    region->Unlock();
    KovShmRegion::Unlink(name);
}

}  // namespace

// The shared region on POSIX: removal of a whole session's names, including
// objects of other processes, and recovery of a lock whose holder died.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "KovShmRegionTestSupport.h"

namespace {

using kovtest::MustOpen;
using kovtest::Object;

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

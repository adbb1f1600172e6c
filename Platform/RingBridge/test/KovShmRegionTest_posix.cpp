// The shared region on POSIX: recovery of a lock whose holder died.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "KovShmRegionTestSupport.h"

namespace {

using kovtest::MustOpen;
using kovtest::Object;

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

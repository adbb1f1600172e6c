// The shared region on Windows: recovery of a lock whose holder died (an
// abandoned mutex).
#include <string>

#include "KovShmRegionTestSupport.h"
#include "RingBridgeTestChild.h"

namespace {

using kovtest::MustOpen;
using kovtest::Object;

TEST(KovShmRegion, LockOfADeadHolderIsRecovered)
{
    const std::string name = Object(".4.lock");
    KovShmRegion* region = MustOpen(name, 64, true);
    ASSERT_NE(nullptr, region);
    kovtest::ChildProcess child;
    ASSERT_TRUE(child.Start("lock " + name + " 64"));
    ASSERT_EQ(0, child.Wait());  // it ended holding the lock
    EXPECT_EQ(kKovWaveOk, region->Lock());
    region->Unlock();
    EXPECT_EQ(kKovWaveOk, region->Lock());
    region->Unlock();
    KovShmRegion::Unlink(name);
}

}  // namespace

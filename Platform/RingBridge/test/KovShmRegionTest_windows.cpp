// The shared region on Windows: removal of a whole session's names, including
// objects of other processes (the family's generation moves on), and recovery
// of a lock whose holder died (an abandoned mutex).
#include <string>

#include "KovShmRegionTestSupport.h"
#include "RingBridgeTestChild.h"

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

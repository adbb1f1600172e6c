// The shared region on its own: creation versus attachment, layout checks and unlinking.
#include <cstring>
#include <string>

#include "KovShmRegionTestSupport.h"

namespace {

using kovtest::MustOpen;
using kovtest::Object;

TEST(KovShmRegion, SecondOpenAttachesToTheSameBytes)
{
    const std::string name = Object(".1.shared");
    // The last argument states the expected outcome: true when this open must create the object,
    // false when it must find an existing one.
    KovShmRegion* first = MustOpen(name, 4096, true);
    KovShmRegion* second = MustOpen(name, 4096, false);
    // Ends the test on a null region, since the lines below dereference both.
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
    // The 4096-byte object still exists under this name, so the larger request meets it instead of
    // creating one.
    EXPECT_EQ(kKovWaveLayoutMismatch, KovShmRegion::Open(name, 8192, &region, &created));
    EXPECT_EQ(nullptr, region);
    KovShmRegion::Unlink(name);
}

TEST(KovShmRegion, UnlinkFamilyRemovesOnlyThatSession)
{
    const char* family[] = {".3", ".3.a", ".3.b"};
    // Near misses for a plain prefix match: .33 and .3b both begin with .3, but no dot follows it
    // as in .3.a.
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
        // Had the family unlink matched on .3 alone, this open would create .33 afresh and
        // contradict the false.
        MustOpen(Object(n), 64, false);  // untouched
        KovShmRegion::Unlink(Object(n));
    }
}

}  // namespace

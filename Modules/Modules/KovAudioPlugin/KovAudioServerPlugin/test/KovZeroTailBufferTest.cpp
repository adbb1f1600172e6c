// The buffer that clears only what was written since its last clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "KovAudioServerZeroTailBuffer.h"

namespace {

bool AllZero(const KovAudioSvrZeroTailBuffer& b)
{
    return std::all_of(b.Data(), b.Data() + b.Size(), [](char c) { return c == 0; });
}

TEST(KovZeroTailBuffer, StartsZeroAndEveryClearLeavesItZero)
{
    KovAudioSvrZeroTailBuffer b;
    ASSERT_TRUE(b.Allocate(4096));
    ASSERT_EQ(4096u, b.Size());
    EXPECT_TRUE(AllZero(b));
    const struct {
        unsigned written;  // bytes written from the start
        bool unknown;      // the writer failed: anything may be written
    } steps[] = {{100, false}, {4096, false}, {7, false}, {0, false}, {4096, true}, {2000, true}, {1, false}};
    for (const auto& s : steps) {
        std::memset(b.Data(), 0x5A, s.written);
        if (s.unknown) {
            b.MarkUnknown();
        } else {
            b.MarkWritten(s.written);
        }
        b.Clear();
        EXPECT_TRUE(AllZero(b)) << s.written << (s.unknown ? " unknown" : "");
    }
}

TEST(KovZeroTailBuffer, AMarkBeyondTheEndMeansTheWholeBuffer)
{
    KovAudioSvrZeroTailBuffer b;
    ASSERT_TRUE(b.Allocate(64));
    std::memset(b.Data(), 1, 64);
    b.MarkWritten(1000);
    b.Clear();
    EXPECT_TRUE(AllZero(b));
}

#ifndef NDEBUG
// Debug builds catch a writer that wrote past the mark it declared.
TEST(KovZeroTailBufferDeathTest, AWritePastTheMarkIsCaughtAtTheClear)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KovAudioSvrZeroTailBuffer b;
    ASSERT_TRUE(b.Allocate(256));
    b.Data()[200] = 1;
    b.MarkWritten(100);
    EXPECT_DEATH(b.Clear(), "past its mark");
}
#endif

}  // namespace

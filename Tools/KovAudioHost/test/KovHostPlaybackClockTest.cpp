/*
 * Feeds the playback clock made-up microsecond times, so latencies, intervals and gaps come out as
 * exact milliseconds. Chunks are stamped with their index when written, while packets carry no
 * index and are matched by arrival order. Take then returns the figures gathered from both.
 */
#include <gtest/gtest.h>

#include "KovHostPlaybackClock.h"

namespace {

TEST(KovHostPlaybackClock, PacketNCarriesChunkN)
{
    KovHostPlaybackClock clock(100);
    for (uint64_t k = 0; k < 5; ++k) {
        clock.StampChunk(k, 1000000 + static_cast<int64_t>(k) * 20000);
    }
    // Arrivals 3 ms after each write.
    for (uint64_t n = 0; n < 5; ++n) {
        EXPECT_EQ(n, clock.OnPacket(1000000 + static_cast<int64_t>(n) * 20000 + 3000));
    }
    const auto s = clock.Take();
    EXPECT_EQ(5u, s.chunksWritten);
    EXPECT_EQ(5u, s.packets);
    EXPECT_EQ(0u, s.unmatched);
    EXPECT_EQ(0u, s.gaps);
    ASSERT_EQ(5u, s.latencyMs.size());
    for (double ms : s.latencyMs) {
        EXPECT_DOUBLE_EQ(3.0, ms);
    }
    EXPECT_DOUBLE_EQ(20.0, s.maxIntervalMs);
}

// The third packet comes 99 ms after the second although its chunk had been waiting since 40 ms,
// hence one gap and a latency of 120 - 40 = 80 ms.
TEST(KovHostPlaybackClock, LateDeliveryOfWrittenChunksIsAGap)
{
    KovHostPlaybackClock clock(100);
    for (uint64_t k = 0; k < 4; ++k) {
        clock.StampChunk(k, static_cast<int64_t>(k) * 20000);
    }
    clock.OnPacket(1000);
    clock.OnPacket(21000);
    // Chunks 2 and 3 were there at 40 and 60 ms; the plug-in sends them at 120 ms.
    clock.OnPacket(120000);
    clock.OnPacket(120100);
    const auto s = clock.Take();
    EXPECT_EQ(1u, s.gaps);
    EXPECT_DOUBLE_EQ(99.0, s.maxIntervalMs);
    EXPECT_DOUBLE_EQ(80.0, s.latencyMs[2]);
}

// Chunk 1 was written only 2 ms before its packet, so the 500 ms between arrivals count neither as
// a gap nor in the longest interval.
TEST(KovHostPlaybackClock, ASpeakerPauseIsNoGap)
{
    KovHostPlaybackClock clock(100);
    clock.StampChunk(0, 0);
    clock.OnPacket(2000);
    clock.StampChunk(1, 500000);  // the speaker paused for half a second
    clock.OnPacket(502000);
    const auto s = clock.Take();
    EXPECT_EQ(0u, s.gaps);
    EXPECT_DOUBLE_EQ(0.0, s.maxIntervalMs);
}

TEST(KovHostPlaybackClock, PacketsBeyondTheWrittenChunksAreUnmatched)
{
    KovHostPlaybackClock clock(2);
    clock.StampChunk(0, 0);
    clock.OnPacket(10);
    clock.OnPacket(20);  // chunk 1 never stamped
    clock.StampChunk(1, 30);
    clock.StampChunk(2, 40);  // beyond the stamp capacity: counted, not kept
    clock.OnPacket(50);
    const auto s = clock.Take();
    EXPECT_EQ(3u, s.chunksWritten);
    EXPECT_EQ(3u, s.packets);
    // Packet 1 came before its stamp, and the later stamp does not match it afterwards; packet 2
    // has no kept stamp.
    EXPECT_EQ(2u, s.unmatched);
    EXPECT_EQ(1u, s.latencyMs.size());
    clock.Reset();
    EXPECT_EQ(0u, clock.Take().packets);
    EXPECT_EQ(0u, clock.ChunksWritten());
}

}  // namespace

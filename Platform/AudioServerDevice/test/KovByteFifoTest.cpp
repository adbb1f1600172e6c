/*
 * Checks a bounded byte queue by pushing generated bytes, popping them and comparing counts, sizes
 * and contents. Sequence supplies both the input and the expected output, so a lost, repeated or
 * reordered byte shows up as a mismatch. The cases cover partial pushes and pops, wrapping,
 * clearing and a capacity of zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KovByteFifo.h"

namespace {

// Byte i is (start + i) % 251, so a stream can be resumed at any offset: Sequence(3, 250) gives
// 250, 0, 1.
std::vector<unsigned char> Sequence(std::size_t n, unsigned start)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>((start + i) % 251);
    }
    return bytes;
}

TEST(KovByteFifoTest, StoresWhatFitsAndNeverOverwrites)
{
    KovByteFifo fifo(10);
    const auto data = Sequence(16, 0);
    EXPECT_EQ(fifo.Push(data.data(), 6), 6u);
    // Six of ten places are taken, so four of these ten bytes go in.
    EXPECT_EQ(fifo.Push(data.data() + 6, 10), 4u);
    EXPECT_EQ(fifo.Size(), 10u);
    EXPECT_EQ(fifo.Push(data.data(), 1), 0u);
    std::vector<unsigned char> out(16, 0xEE);
    EXPECT_EQ(fifo.Pop(out.data(), 16), 10u);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 10), Sequence(10, 0));
    // The guard value shows that Pop wrote nothing past the ten bytes it reported.
    EXPECT_EQ(out[10], 0xEE);
    EXPECT_EQ(fifo.Pop(out.data(), 1), 0u);
}

// Push and pop sizes that do not divide the capacity walk the wrap point through every offset.
TEST(KovByteFifoTest, KeepsOrderAcrossTheWrap)
{
    KovByteFifo fifo(7);
    unsigned produced = 0;
    unsigned consumed = 0;
    for (int round = 0; round < 200; ++round) {
        const std::size_t pushLen = 1 + round % 5;
        const auto in = Sequence(pushLen, produced);
        // Pushes average 3 bytes and pops at most 2.5, so the queue fills; counting accepted bytes
        // alone makes the next round resume at the first refused one.
        produced += static_cast<unsigned>(fifo.Push(in.data(), in.size()));
        std::vector<unsigned char> out(1 + round % 4);
        const std::size_t got = fifo.Pop(out.data(), out.size());
        out.resize(got);
        ASSERT_EQ(out, Sequence(got, consumed)) << "round " << round;
        consumed += static_cast<unsigned>(got);
        ASSERT_EQ(fifo.Size(), produced - consumed);
    }
}

TEST(KovByteFifoTest, ClearEmpties)
{
    KovByteFifo fifo(8);
    const auto data = Sequence(8, 0);
    fifo.Push(data.data(), 5);
    fifo.Clear();
    EXPECT_EQ(fifo.Size(), 0u);
    EXPECT_EQ(fifo.Push(data.data(), 8), 8u) << "the whole capacity is free again";
    EXPECT_EQ(fifo.Capacity(), 8u);
}

TEST(KovByteFifoTest, ZeroCapacityHoldsNothing)
{
    KovByteFifo fifo(0);
    const unsigned char byte = 1;
    EXPECT_EQ(fifo.Push(&byte, 1), 0u);
    unsigned char out = 0;
    EXPECT_EQ(fifo.Pop(&out, 1), 0u);
}

}  // namespace

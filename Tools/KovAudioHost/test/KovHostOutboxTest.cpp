// The transport hook's queue: every message comes out once, in order, with
// its time, header and payload bytes; a full ring drops and counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "KovHostOutbox.h"
#include "KovHostPacket.h"

namespace {

// A message of `length` payload bytes, each derived from seq and its offset.
std::vector<unsigned char> MakeMessage(uint32_t seq, uint32_t length, int32_t type = kKovMsgPlayData)
{
    std::vector<unsigned char> buf(kKovMsgBufSize, 0);
    auto* msg = reinterpret_cast<ModuleMsg*>(buf.data());
    KovHostFillMsgHeader(msg, kKovModuleAudioServer, kKovModuleAudioClient, type, length);
    msg->reserved2 = static_cast<int32_t>(seq);
    for (uint32_t i = 0; i < length; ++i) {
        KovMsgPayload(msg)[i] = static_cast<unsigned char>(seq * 7 + i);
    }
    return buf;
}

bool SameAs(const ModuleMsg* got, uint32_t seq, uint32_t length)
{
    const std::vector<unsigned char> want = MakeMessage(seq, length);
    return std::memcmp(got, want.data(), kKovMsgHeaderSize + length) == 0;
}

TEST(KovHostOutbox, MessagesComeOutInOrderWithTimeHeaderAndPayload)
{
    // Lengths around the record alignment, a 0-byte command and a full payload area.
    const uint32_t lengths[] = {0, 1, 7, 8, 9, 2, 313, 3853, kKovMsgPayloadCap};
    KovHostOutbox box;
    uint32_t seq = 0;
    for (const uint32_t length : lengths) {
        EXPECT_EQ(0, box.Push(1000 + seq, reinterpret_cast<const ModuleMsg*>(MakeMessage(seq, length).data())));
        ++seq;
    }
    uint32_t next = 0;
    const size_t n = box.Drain([&](int64_t tUs, const ModuleMsg* msg) {
        ASSERT_LT(next, seq);
        EXPECT_EQ(1000 + static_cast<int64_t>(next), tUs);
        EXPECT_EQ(lengths[next], msg->length);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(msg) % alignof(ModuleMsg));
        EXPECT_TRUE(SameAs(msg, next, lengths[next])) << "message " << next;
        ++next;
    });
    EXPECT_EQ(seq, n);
    EXPECT_EQ(0u, box.Drain([](int64_t, const ModuleMsg*) {}));
    EXPECT_EQ(0u, box.Dropped());
}

TEST(KovHostOutbox, RecordsWrapAroundTheRingIntact)
{
    // The smallest ring (one largest message) and a small default-like one;
    // lengths that never divide the ring evenly, many times round.
    for (const size_t bytes : {size_t{0}, size_t{64 * 1024}}) {
        KovHostOutbox box(bytes);
        uint32_t pushed = 0;
        uint32_t drained = 0;
        for (int round = 0; round < 400; ++round) {
            const uint32_t length = (static_cast<uint32_t>(round) * 997u) % 6000u;
            const int rc = box.Push(round, reinterpret_cast<const ModuleMsg*>(MakeMessage(pushed, length).data()));
            ASSERT_EQ(0, rc) << "ring " << box.Capacity() << ", round " << round;
            ++pushed;
            box.Drain([&](int64_t, const ModuleMsg* msg) {
                EXPECT_TRUE(SameAs(msg, drained, msg->length)) << "message " << drained;
                ++drained;
            });
        }
        EXPECT_EQ(pushed, drained);
        EXPECT_EQ(0u, box.Dropped());
    }
}

// Small lengths of every remainder: the ring's end is met at every offset a
// record can start at, and the space left there always takes a filler.
TEST(KovHostOutbox, EverySpaceLeftAtTheEndTakesAFiller)
{
    KovHostOutbox box(64 * 1024);
    uint32_t pushed = 0;
    uint32_t drained = 0;
    for (int round = 0; round < 20000; ++round) {
        const uint32_t length = static_cast<uint32_t>(round) % 47u;
        ASSERT_EQ(0, box.Push(round, reinterpret_cast<const ModuleMsg*>(MakeMessage(pushed, length).data())));
        ++pushed;
        if (round % 3 == 0) {
            box.Drain([&](int64_t, const ModuleMsg* msg) {
                EXPECT_TRUE(SameAs(msg, drained, msg->length)) << "message " << drained;
                ++drained;
            });
        }
    }
    box.Drain([&](int64_t, const ModuleMsg*) { ++drained; });
    EXPECT_EQ(pushed, drained);
}

TEST(KovHostOutbox, AFullRingDropsAndCountsThenTakesMessagesAgain)
{
    KovHostOutbox box(64 * 1024);
    const std::vector<unsigned char> big = MakeMessage(0, 5000);
    int accepted = 0;
    while (box.Push(0, reinterpret_cast<const ModuleMsg*>(big.data())) == 0) {
        ++accepted;
        ASSERT_LT(accepted, 100);
    }
    EXPECT_EQ(13, accepted);  // 65536 / 5040: records of 16 + 24 + 5000 bytes
    EXPECT_EQ(-1, box.Push(0, reinterpret_cast<const ModuleMsg*>(big.data())));
    EXPECT_EQ(2u, box.Dropped());
    EXPECT_EQ(static_cast<size_t>(accepted), box.Drain([](int64_t, const ModuleMsg*) {}));
    EXPECT_EQ(0, box.Push(0, reinterpret_cast<const ModuleMsg*>(big.data())));
    EXPECT_EQ(2u, box.Dropped());
}

TEST(KovHostOutbox, ProducersAtOnceAndAConsumerLoseNothing)
{
    // Two producers (a play thread and a command thread) and one consumer;
    // each producer's messages stay in its order. A producer that meets a
    // full ring retries, so nothing is lost on a slow machine either.
    constexpr uint32_t kPerProducer = 5000;
    KovHostOutbox box(64 * 1024);
    std::atomic<int> producing{2};
    auto produce = [&](int32_t type) {
        for (uint32_t i = 0; i < kPerProducer; ++i) {
            const std::vector<unsigned char> m = MakeMessage(i, i % 700, type);
            while (box.Push(i, reinterpret_cast<const ModuleMsg*>(m.data())) != 0) {
                std::this_thread::yield();
            }
        }
        producing.fetch_sub(1);
    };
    std::thread a(produce, kKovMsgPlayData);
    std::thread b(produce, kKovMsgRecordStart);
    uint32_t next[2] = {0, 0};
    bool inOrder = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((producing.load() > 0 || next[0] + next[1] < 2 * kPerProducer) &&
           std::chrono::steady_clock::now() < deadline) {
        box.Drain([&](int64_t tUs, const ModuleMsg* msg) {
            const int who = msg->type == kKovMsgPlayData ? 0 : 1;
            const std::vector<unsigned char> want = MakeMessage(next[who], next[who] % 700, msg->type);
            inOrder =
                inOrder && tUs == next[who] && std::memcmp(msg, want.data(), kKovMsgHeaderSize + next[who] % 700) == 0;
            ++next[who];
        });
    }
    a.join();
    b.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(kPerProducer, next[0]);
    EXPECT_EQ(kPerProducer, next[1]);
}

}  // namespace

/*
 * Exercises the device library through its exported functions, playing both the host, which queues
 * PCM and collects recordings, and the audio server side, which fetches packets and delivers
 * recorded data. The library's state is shared by the whole process, so the fixture restores mode,
 * configuration, counters and queues around each test. Payloads come from a numbered byte pattern,
 * which lets a reader tell from the position in the stream alone which byte should come next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "KovAuidoServerDevice.h"

namespace {

constexpr int kDriverCap = 80013;  // what the play thread passes

// The byte at stream position p is p % 251, so passing the bytes already taken as `start`
// continues the pattern. 251 does not divide the packet and chunk sizes used here: one packet of
// 3840 shifts the pattern by 75, so a lost or repeated packet shows.
std::vector<unsigned char> Sequence(std::size_t n, unsigned long long start)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>((start + i) % 251);
    }
    return bytes;
}

KovAuidoServerDeviceCounters Counters()
{
    KovAuidoServerDeviceCounters counters{};
    KovAuidoServerDeviceGetCounters(&counters);
    return counters;
}

// The library is process-wide: every test starts from cleared queues and counters.
class KovAuidoServerDeviceTest : public ::testing::Test {
protected:
    // Setting the mode explicitly also keeps the environment variable out of these tests. Reset
    // alone would not do, since it leaves mode and configuration as they are.
    void SetUp() override
    {
        KovAuidoServerDeviceSetDriverMode(0);
        KovAuidoServerDeviceSetCfg(nullptr);
        KovAuidoServerDeviceReset();
    }
    // Repeats the cleanup, so settings made by a test do not outlive it.
    void TearDown() override { SetUp(); }
};

TEST_F(KovAuidoServerDeviceTest, CountsEveryOperation)
{
    KovContext ctx{};
    bool mode = true;
    AudioSvrCfgInfo info{};
    unsigned char buf[64] = {};
    int len = 0;
    KovAuidoServerDeviceLoad(&ctx, &mode);
    // Null arguments are allowed, and the call is still counted.
    KovAuidoServerDeviceLoad(nullptr, nullptr);
    KovAuidoServerDeviceUnLoad(&ctx);
    for (int i = 0; i < 3; ++i) {
        KovAuidoServerDeviceAudioServerConnect(&ctx);
    }
    KovAuidoServerDeviceAudioServerDisConnect(&ctx);
    KovAuidoServerDeviceInitLumCfg(&info);
    // The queue is empty, so these calls hand out nothing, yet they count as calls.
    KovAuidoServerDeviceGetDriverData(buf, sizeof(buf), &len);
    KovAuidoServerDeviceGetDriverData(buf, sizeof(buf), &len);
    KovAuidoServerDeviceAudioRecordData(buf, 64);
    KovAuidoServerDeviceAudioRecordData(buf, 10);

    const KovAuidoServerDeviceCounters c = Counters();
    EXPECT_EQ(c.loads, 2u);
    EXPECT_EQ(c.unloads, 1u);
    EXPECT_EQ(c.connects, 3u);
    EXPECT_EQ(c.disconnects, 1u);
    EXPECT_EQ(c.initLumCfgs, 1u);
    EXPECT_EQ(c.getDriverDataCalls, 2u);
    EXPECT_EQ(c.recordDataCalls, 2u);
    EXPECT_EQ(c.recordedBytes, 74u);

    KovAuidoServerDeviceReset();
    const KovAuidoServerDeviceCounters cleared = Counters();
    const KovAuidoServerDeviceCounters zero{};
    EXPECT_EQ(std::memcmp(&cleared, &zero, sizeof(zero)), 0);
    // Starts at a value other than 0 to show that the call writes it.
    unsigned got = 99;
    EXPECT_EQ(KovAuidoServerDeviceTakeRecorded(buf, sizeof(buf), &got), 0);
    EXPECT_EQ(got, 0u) << "reset empties the recorded queue";
    KovAuidoServerDeviceGetCounters(nullptr);
}

// Reset clears the queues and counters, but what was configured has to survive it.
TEST_F(KovAuidoServerDeviceTest, ResetKeepsModeAndRecord)
{
    AudioSvrCfgInfo custom = kAudioSvrCfgDefaults;
    custom.playSamples = 16000;
    KovAuidoServerDeviceSetCfg(&custom);
    KovAuidoServerDeviceSetDriverMode(1);
    const auto played = Sequence(100, 0);
    KovAuidoServerDevicePlay(played.data(), 100);
    KovAuidoServerDeviceReset();

    bool mode = false;
    KovAuidoServerDeviceLoad(nullptr, &mode);
    EXPECT_TRUE(mode);
    AudioSvrCfgInfo info{};
    KovAuidoServerDeviceInitLumCfg(&info);
    EXPECT_EQ(info.playSamples, 16000);
    unsigned char buf[256];
    int len = -1;
    KovAuidoServerDeviceGetDriverData(buf, sizeof(buf), &len);
    EXPECT_EQ(len, 0) << "reset empties the played queue";
}

TEST_F(KovAuidoServerDeviceTest, LoadReportsTheModeSet)
{
    // Any value other than 0 counts as device mode, including 2 and -1. The final 0 checks the way
    // back.
    const struct {
        int mode;
        bool expected;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {0, false}};
    for (const auto& c : cases) {
        KovAuidoServerDeviceSetDriverMode(c.mode);
        // Starts as the opposite of the expected answer. Load stores the flag just when it
        // differs, so this forces the write.
        bool mode = !c.expected;
        EXPECT_EQ(KovAuidoServerDeviceLoad(nullptr, &mode), 0);
        EXPECT_EQ(mode, c.expected) << c.mode;
        EXPECT_EQ(KovAuidoServerDeviceLoad(nullptr, nullptr), 0);
    }
}

TEST_F(KovAuidoServerDeviceTest, InitLumCfgCopiesTheRecordByteForByte)
{
    AudioSvrCfgInfo info;
    // The fill makes bytes that the copy missed stand out from the defaults.
    std::memset(&info, 0xAA, sizeof(info));
    EXPECT_EQ(KovAuidoServerDeviceInitLumCfg(&info), 0);
    EXPECT_EQ(std::memcmp(&info, &kAudioSvrCfgDefaults, sizeof(info)), 0);

    // Every byte distinct, so a shifted or partial copy shows.
    unsigned char pattern[sizeof(AudioSvrCfgInfo)];
    for (std::size_t i = 0; i < sizeof(pattern); ++i) {
        pattern[i] = static_cast<unsigned char>(0x81 + i);
    }
    AudioSvrCfgInfo custom;
    std::memcpy(&custom, pattern, sizeof(custom));
    // The library keeps its own copy of the record, which the next InitLumCfg call has to return
    // unchanged.
    KovAuidoServerDeviceSetCfg(&custom);
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(KovAuidoServerDeviceInitLumCfg(&info), 0);
    EXPECT_EQ(std::memcmp(&info, pattern, sizeof(info)), 0);

    KovAuidoServerDeviceSetCfg(nullptr);
    EXPECT_EQ(KovAuidoServerDeviceInitLumCfg(&info), 0);
    EXPECT_EQ(std::memcmp(&info, &kAudioSvrCfgDefaults, sizeof(info)), 0);
    EXPECT_NE(KovAuidoServerDeviceInitLumCfg(nullptr), 0);
}

TEST_F(KovAuidoServerDeviceTest, HandsOutOnePacketOfThePlayFormat)
{
    struct Case {
        const char* name;
        int8_t format;
        int8_t channels;
        int32_t samTimes;
        int32_t samples;
        int expected;
    };
    const Case cases[] = {
        {"defaults", 1, 2, 20, 48000, 3840},           {"16 kHz mono", 1, 1, 20, 16000, 640},
        {"8-bit mono", 0, 1, 20, 16000, 320},          {"format 2 stereo 10 ms 44.1 kHz", 2, 2, 10, 44100, 1764},
        {"truncating division", 1, 1, 20, 11025, 441}, {"unknown format", 3, 2, 20, 48000, 0},
        {"negative format", -1, 2, 20, 48000, 0},      {"no channels", 1, 0, 20, 48000, 0},
        {"negative channels", -1, -2, 20, 48000, 0},   {"no duration", 1, 2, 0, 48000, 0},
        {"negative rate", 1, 2, 20, -48000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case left queued, so the pattern starts at 0 again.
        KovAuidoServerDeviceReset();
        AudioSvrCfgInfo cfg = kAudioSvrCfgDefaults;
        cfg.playFormat = c.format;
        cfg.playChannels = c.channels;
        cfg.playSamTimes = c.samTimes;
        cfg.playSamples = c.samples;
        KovAuidoServerDeviceSetCfg(&cfg);
        // More than the largest packet in the table, and kDriverCap is larger still, so the packet
        // size decides the length.
        const auto played = Sequence(10000, 0);
        ASSERT_EQ(KovAuidoServerDevicePlay(played.data(), static_cast<int>(played.size())), 10000);
        std::vector<unsigned char> buf(kDriverCap, 0);
        int len = -1;
        EXPECT_EQ(KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len), 0);
        ASSERT_EQ(len, c.expected);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + len), Sequence(len, 0));
        // The byte behind the packet must still hold the zero it was filled with.
        EXPECT_EQ(buf[len], 0) << "nothing past the packet";
    }
}

TEST_F(KovAuidoServerDeviceTest, NeverWritesPastCap)
{
    const auto played = Sequence(3840, 0);
    ASSERT_EQ(KovAuidoServerDevicePlay(played.data(), 3840), 3840);
    std::vector<unsigned char> buf(2000, 0xEE);
    unsigned long long taken = 0;
    // All four caps are below a packet of 3840, so the cap sets the length. Together they take
    // 3001 bytes.
    for (int cap : {0, 1, 1000, 2000}) {
        int len = -1;
        EXPECT_EQ(KovAuidoServerDeviceGetDriverData(buf.data(), cap, &len), 0);
        ASSERT_EQ(len, cap);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + len), Sequence(len, taken));
        // At cap 2000 the buffer ends with the data, so there is no byte behind it to check.
        if (cap < 2000) {
            EXPECT_EQ(buf[cap], 0xEE) << "cap " << cap;
        }
        taken += static_cast<unsigned long long>(len);
        // Restores the marker; otherwise data from this pass could be mistaken for a write past
        // the next cap.
        std::fill(buf.begin(), buf.end(), 0xEE);
    }
    int len = -1;
    EXPECT_EQ(KovAuidoServerDeviceGetDriverData(buf.data(), 2000, &len), 0);
    // 839 bytes remain, fewer than both the cap and a packet, so the rest comes out in one call.
    EXPECT_EQ(len, 3840 - 3001);
}

TEST_F(KovAuidoServerDeviceTest, ShortTailIsHandedOutThenNothing)
{
    // One full packet and 100 bytes, so the second read meets the short tail.
    const auto played = Sequence(3840 + 100, 0);
    ASSERT_EQ(KovAuidoServerDevicePlay(played.data(), static_cast<int>(played.size())), 3940);
    std::vector<unsigned char> buf(kDriverCap);
    int len = 0;
    KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len);
    EXPECT_EQ(len, 3840);
    KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len);
    ASSERT_EQ(len, 100);
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 100), Sequence(100, 3840));
    // An empty queue must set the length to 0 rather than leave the old value.
    len = 77;
    KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len);
    EXPECT_EQ(len, 0);
}

TEST_F(KovAuidoServerDeviceTest, BadArgumentsAreRefusedSafely)
{
    unsigned char buf[16] = {};
    int len = 5;
    EXPECT_NE(KovAuidoServerDeviceGetDriverData(buf, 16, nullptr), 0);
    EXPECT_NE(KovAuidoServerDeviceGetDriverData(nullptr, 16, &len), 0);
    // The length is cleared before the buffer and cap are checked, so a caller that ignores the
    // error sees no data.
    EXPECT_EQ(len, 0);
    len = 5;
    EXPECT_NE(KovAuidoServerDeviceGetDriverData(buf, -1, &len), 0);
    EXPECT_EQ(len, 0);
    // Play returns the number of bytes queued, so a refusal is a negative value and 0 is a valid
    // answer.
    EXPECT_NE(KovAuidoServerDevicePlay(nullptr, 10), 0);
    EXPECT_NE(KovAuidoServerDevicePlay(buf, -1), 0);
    // A null pointer is fine as long as no bytes are claimed.
    EXPECT_EQ(KovAuidoServerDevicePlay(nullptr, 0), 0);
    EXPECT_NE(KovAuidoServerDeviceAudioRecordData(nullptr, 10), 0);
    EXPECT_EQ(KovAuidoServerDeviceAudioRecordData(nullptr, 0), 0);
    // The refused call raises the call counter but adds no bytes.
    EXPECT_EQ(Counters().recordedBytes, 0u);
    unsigned got = 5;
    EXPECT_NE(KovAuidoServerDeviceTakeRecorded(buf, 16, nullptr), 0);
    EXPECT_NE(KovAuidoServerDeviceTakeRecorded(nullptr, 16, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(KovAuidoServerDeviceTest, RecordedPcmRoundTripsByteExact)
{
    // Delivered in packet-sized pieces, taken in pieces of another size.
    const auto pcm = Sequence(3840 * 5 + 17, 0);
    std::size_t offset = 0;
    // The pieces add up to 19217 bytes, the size of pcm. The 1 and 3839 in the middle move the
    // queue through an odd position.
    for (std::size_t piece : {3840u, 3840u, 1u, 3839u, 7680u, 17u}) {
        ASSERT_EQ(KovAuidoServerDeviceAudioRecordData(pcm.data() + offset, static_cast<unsigned>(piece)), 0);
        offset += piece;
    }
    ASSERT_EQ(offset, pcm.size());
    EXPECT_EQ(Counters().recordedBytes, pcm.size());
    EXPECT_EQ(Counters().recordDataCalls, 6u);

    std::vector<unsigned char> taken;
    std::vector<unsigned char> buf(1000);
    unsigned got = 0;
    // Reads 19 full buffers and then 217 bytes. The read after that returns 0 and ends the loop.
    do {
        ASSERT_EQ(KovAuidoServerDeviceTakeRecorded(buf.data(), static_cast<unsigned>(buf.size()), &got), 0);
        taken.insert(taken.end(), buf.begin(), buf.begin() + got);
    } while (got > 0);
    EXPECT_EQ(taken, pcm);
}

TEST_F(KovAuidoServerDeviceTest, FullPlayQueueTakesWhatFits)
{
    const auto chunk = Sequence(65536, 0);
    unsigned long long accepted = 0;
    int last = 0;
    // The queue holds 1 << 20 bytes, which is 16 of these chunks, so the 17th call queues 0. The
    // limit of 1000 makes a queue without a bound fail the check below instead of running on.
    for (int i = 0; i < 1000; ++i) {
        last = KovAuidoServerDevicePlay(chunk.data(), static_cast<int>(chunk.size()));
        ASSERT_GE(last, 0);
        accepted += static_cast<unsigned long long>(last);
        if (last < static_cast<int>(chunk.size())) {
            break;
        }
    }
    ASSERT_LT(last, static_cast<int>(chunk.size())) << "the queue is bounded";
    EXPECT_EQ(KovAuidoServerDevicePlay(chunk.data(), 1), 0);
    std::vector<unsigned char> buf(kDriverCap);
    unsigned long long drained = 0;
    int len = 0;
    do {
        KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len);
        drained += static_cast<unsigned long long>(len);
    } while (len > 0);
    // Bytes reported as queued must come out again, and refused ones must not.
    EXPECT_EQ(drained, accepted);
}

// Host thread plays, play thread reads: every byte arrives once, in order.
TEST_F(KovAuidoServerDeviceTest, PlayAndReadFromTwoThreads)
{
    // Four times the capacity of the queue, so its positions wrap around several times during the
    // run.
    constexpr unsigned long long kTotal = 4u << 20;
    // Turns a stall into a failed test; without it both loops could wait for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::atomic<bool> timedOut{false};
    std::thread producer([&] {
        // The longest piece is 4999 bytes and the largest offset 250, so a read ends at 5249 at
        // most, inside the 6004 bytes.
        const auto chunk = Sequence(5000 + 251 * 4, 0);
        unsigned long long produced = 0;
        while (produced < kTotal && !timedOut.load()) {
            // Piece sizes vary from 1 to 4999 and are cut to what is left, so the producer stops
            // exactly at kTotal.
            const std::size_t want =
                static_cast<std::size_t>(std::min<unsigned long long>(1 + produced % 4999, kTotal - produced));
            // The chunk repeats every 251 bytes, so any offset into it continues the sequence.
            const int queued = KovAuidoServerDevicePlay(chunk.data() + produced % 251, static_cast<int>(want));
            // In this lambda a failed ASSERT ends the producer alone; the reader then runs into
            // the deadline.
            ASSERT_GE(queued, 0);
            // Counts what was queued, not what was offered. When the queue is nearly full, the
            // rest is offered again from the new position.
            produced += static_cast<unsigned long long>(queued);
            if (queued == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<unsigned char> buf(kDriverCap);
    unsigned long long consumed = 0;
    bool inOrder = true;
    while (consumed < kTotal) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Also releases a producer stuck on a full queue, which the join below would otherwise
            // wait for.
            timedOut = true;
            break;
        }
        int len = -1;
        ASSERT_EQ(KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len), 0);
        ASSERT_GE(len, 0);
        ASSERT_LE(len, 3840);
        // Comparing stops at the first wrong byte, but reading goes on so that the producer can
        // finish.
        for (int i = 0; i < len && inOrder; ++i) {
            inOrder = buf[i] == static_cast<unsigned char>((consumed + i) % 251);
        }
        consumed += static_cast<unsigned long long>(len);
        if (len == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(timedOut.load());
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(consumed, kTotal);
    int len = -1;
    KovAuidoServerDeviceGetDriverData(buf.data(), kDriverCap, &len);
    EXPECT_EQ(len, 0) << "nothing left over";
}

}  // namespace

// No heap allocation per packet in steady state: the play path (both routes,
// both codecs, whole passes with packets waiting) and the recording path
// (both markers, both codecs). Runs in a process of its own, because it
// replaces the global operator new and delete (KovAllocCounter.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KovAllocCounter.h"
#include "KovAudioCodec.h"
#include "KovLogger.h"
#include "KovPacketHarness.h"
#include "KovTestSession.h"

namespace {

constexpr unsigned kPkt = kKovHarnessPlayBytes;

class PerPacketAllocations : public ::testing::Test {
protected:
    void SetUp() override
    {
        KovTestUseOwnRingNamespace();
        // The level-4 lines of the paths are dropped before any formatting.
        ASSERT_EQ(KovLoggerGetMaxLevel(), 3);
    }
};

TEST(AllocCounter, CountsOnlyWhileArmedAndOnlyThisThread)
{
    KovAllocArm();
    std::unique_ptr<int> counted(new int(1));
    std::string longText(100, 'x');  // one heap buffer
    const uint64_t counted2 = KovAllocDisarm();
    EXPECT_EQ(counted2, 2u);
    std::unique_ptr<int> notCounted(new int(2));
    KovAllocScope scope;
    EXPECT_EQ(scope.Stop(), 0u);
}

// The hook sees allocations in the plug-in's objects and in the shared
// platform libraries, so that a zero below means nothing was allocated.
TEST(AllocCounter, SeesThePluginAndThePlatformLibraries)
{
    KovAudioSvrCfg cfg;
    KovAllocArm();
    const std::string json = cfg.BuildCfgJson();
    EXPECT_GT(KovAllocDisarm(), 0u);
    EXPECT_FALSE(json.empty());
    if (!KOV_ALLOC_SEES_SHARED_LIBRARIES) {
        GTEST_SKIP() << "each Windows DLL has its own operator new: only the plug-in's own allocations are counted";
    }
    KovAllocArm();
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(0));
    EXPECT_GT(KovAllocDisarm(), 0u);
    EXPECT_NE(enc, nullptr);
}

struct PlayCase {
    int codec;
    bool metrics;
};

class PlayPathAllocations : public PerPacketAllocations, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayPathAllocations, WholePassesAllocateNothing)
{
    const PlayCase c = GetParam();
    KovPacketHarness h(c.codec);
    ASSERT_TRUE(h.Ready());
    h.host.metricsRoute = c.metrics;
    const std::vector<char> frame = KovHarnessFrame(48000, 2);

    // Warm-up: the first packets of each encoder and converter.
    ASSERT_EQ(h.FillSpeaker(frame, 12), 12 * kPkt);
    h.PlayPass();
    h.PlayPass();
    ASSERT_EQ(h.host.sent, 12u);

    // Steady state: a full pass of ten packets, then a pass of two that ends
    // in a starved check, with half a packet left in the ring.
    ASSERT_EQ(h.FillSpeaker(frame, 12), 12 * kPkt);
    const std::vector<char> halfPacket(frame.begin(), frame.begin() + kPkt / 2);
    ASSERT_EQ(h.FillSpeaker(halfPacket, 1), kPkt / 2);
    KovAllocScope scope;
    h.PlayPass();
    h.PlayPass();
    const uint64_t allocations = scope.Stop();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(h.host.sent, 24u);
    EXPECT_EQ(h.host.queries, 24u);
    EXPECT_EQ(h.play.GetIdleCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(RoutesAndCodecs, PlayPathAllocations,
                         ::testing::Values(PlayCase{0, false}, PlayCase{0, true}, PlayCase{1, false},
                                           PlayCase{1, true}),
                         [](const ::testing::TestParamInfo<PlayCase>& i) {
                             return std::string(i.param.metrics ? "Metrics" : "Ordinary") + "Codec" +
                                    std::to_string(i.param.codec);
                         });

struct RecordCase {
    int codec;
    uint16_t marker;
};

class RecordPathAllocations : public PerPacketAllocations, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordPathAllocations, PacketsAllocateNothing)
{
    const RecordCase c = GetParam();
    KovPacketHarness h(c.codec);
    ASSERT_TRUE(h.Ready());
    const bool rs = c.marker == kKovPacketMarkerRs;
    const std::vector<unsigned char> packet =
        KovHarnessMicPacket(c.codec, c.marker, KovHarnessFrame(rs ? 16000 : 48000, rs ? 1 : 2));
    ASSERT_GT(packet.size(), kKovPacketHeaderSize);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(h.RecordPacket(packet), 0);
    }
    h.DrainMicrophone();

    constexpr int kPackets = 50;
    int failures = 0;
    KovAllocScope scope;
    for (int i = 0; i < kPackets; ++i) {
        failures += h.RecordPacket(packet) != 0 ? 1 : 0;
    }
    const uint64_t allocations = scope.Stop();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(h.MicrophoneUnread(), kPackets * kPkt);
}

INSTANTIATE_TEST_SUITE_P(MarkersAndCodecs, RecordPathAllocations,
                         ::testing::Values(RecordCase{0, kKovPacketMarkerPlay}, RecordCase{0, kKovPacketMarkerRs},
                                           RecordCase{1, kKovPacketMarkerPlay}, RecordCase{1, kKovPacketMarkerRs}),
                         [](const ::testing::TestParamInfo<RecordCase>& i) {
                             return std::string(i.param.marker == kKovPacketMarkerRs ? "Metrics" : "Ordinary") +
                                    "Codec" + std::to_string(i.param.codec);
                         });

}  // namespace

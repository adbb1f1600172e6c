// The per-packet buffers are cleared only as far as earlier packets wrote
// them; what leaves the plug-in must read exactly as if every buffer had been
// cleared in full: messages of every length, after longer ones, carry zeros
// behind their payload, and the recording ring receives exactly the PCM.
#include <gtest/gtest.h>

#include <vector>

#include "DaxWaveHostControl.h"
#include "KovPacketHarness.h"
#include "KovPluginFixture.h"
#include "KovQuietSession.h"
#include "KovSignal.h"

namespace {

constexpr unsigned kPkt = 3840;

class BufferReuse : public KovPluginFixture {
protected:
    KovLogCapture log;
};

// Alternating routes make every other data message shorter than the one
// before it (16 kHz mono against 48 kHz stereo), and every query follows a
// longer data message.
TEST_F(BufferReuse, MessagesAfterLongerOnesCarryZerosBehindTheirPayload)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    int queries = 0;
    q.s.host.SetHook([&](ModuleMsg* msg) {
        if (msg->type == 0x3603 && ++queries % 2 == 0) {
            KovMsgPayload(msg)[0] = 1;
            KovMsgPayload(msg)[1] = 1;
        }
        return 0;
    });
    const std::vector<char> pcm = KovAsBytes(KovSine(48000, 2, 1000.0, 8000.0, static_cast<int>(20 * kPkt / 4)));
    ASSERT_EQ(q.s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), pcm.size());
    q.PlayPass();
    q.PlayPass();

    const auto msgs = q.s.host.Messages();
    ASSERT_EQ(msgs.size(), 40u);
    uint32_t previousLength = 0;
    int shorterThanBefore = 0;
    for (size_t i = 0; i < msgs.size(); ++i) {
        const KovCapturedMsg& m = msgs[i];
        if (i % 2 == 0) {
            ASSERT_EQ(m.header.type, 0x3603) << i;
            ASSERT_EQ(m.header.length, 2u);
            for (size_t b = 2; b < m.area.size(); ++b) {
                ASSERT_EQ(m.area[b], 0) << "query " << i << " byte " << b;
            }
            continue;
        }
        ASSERT_EQ(m.header.type, (i / 2) % 2 == 1 ? 0x3607 : 0x1405) << i;
        ASSERT_GT(m.header.length, 13u);
        for (size_t b = m.header.length; b < m.area.size(); ++b) {
            ASSERT_EQ(m.area[b], 0) << "message " << i << " byte " << b;
        }
        shorterThanBefore += m.header.length < previousLength ? 1 : 0;
        previousLength = m.header.length;
    }
    EXPECT_GE(shorterThanBefore, 5);
}

// Codec 0 hands the decoded bytes on unchanged: long, short, empty and
// 16 kHz mono packets in turn reach the ring exactly.
TEST_F(BufferReuse, RecordingRingGetsExactlyEachPacketsPcm)
{
    KovPacketHarness h(0);
    ASSERT_TRUE(h.Ready());
    void* mic = nullptr;
    ASSERT_EQ(DaxWaveDeviceOpen(h.ctx.sessionId, "MixerRecordDevice", &mic), 0);
    std::vector<char> longBody(20000);
    for (size_t i = 0; i < longBody.size(); ++i) {
        longBody[i] = static_cast<char>(i * 13 + 5);
    }
    const std::vector<char> shortBody(longBody.begin(), longBody.begin() + 100);
    const std::vector<char> rsBody = KovHarnessFrame(16000, 1);
    struct Step {
        uint16_t marker;
        const std::vector<char>* body;
    } steps[] = {{0xA1A1, &longBody}, {0xA1A1, &shortBody}, {0xA1A1, nullptr}, {0xA1A2, &rsBody}, {0xA1A1, &shortBody}};
    for (const Step& s : steps) {
        const size_t n = s.body != nullptr ? s.body->size() : 0;
        ASSERT_EQ(h.RecordPacket(KovHarnessPacket(s.marker, s.body != nullptr ? s.body->data() : nullptr, n)), 0);
        std::vector<char> got(kDaxWaveRingCapacity);
        unsigned gotLen = 0;
        DaxWaveDeviceRead(mic, got.data(), static_cast<unsigned>(got.size()), &gotLen);
        got.resize(gotLen);
        if (s.marker == 0xA1A2) {
            EXPECT_EQ(got.size(), kPkt);  // converted to 48 kHz stereo
        } else if (s.body == nullptr) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, *s.body);
        }
    }
}

}  // namespace

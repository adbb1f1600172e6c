// The playback path in ring mode: passes, packets on the wire, routes, failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DaxWaveMapping.h"
#include "KovAudioCodec.h"
#include "KovAudioResample.h"
#include "KovAudioServerCfg.h"
#include "KovPacketHarness.h"
#include "KovPluginFixture.h"
#include "KovQuietSession.h"
#include "KovSignal.h"

namespace {

// Checks how sound written to the playback ring leaves as messages to a fake host. A pass takes
// whole packets of kPkt bytes from the ring, asks the host for a route with a 0x3603 query before
// each one, then sends the encoded packet as 0x1405 or 0x3607. Tests on a quiet session or the
// packet harness run each pass by hand, so they can count packets, queries and leftover bytes
// exactly. Those on a plain KovTestSession leave the passes to the worker and wait for the result.
constexpr unsigned kPkt = 3840;
// Expected first 13 payload bytes of a 0x1405 message; the encoder's output starts right after
// them, at offset 13. The 0x3607 header below differs in its first byte only.
const unsigned char kPlayHeader[13] = {0xA1, 0xA1, 0x01, 0x02, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
const unsigned char kRsHeader[13] = {0xA2, 0xA1, 0x01, 0x02, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};

// `first` is the frame at which the sine starts, so consecutive calls can continue one wave
// without a jump in phase.
std::vector<char> Sine48k(int frames, int first = 0)
{
    return KovAsBytes(KovSine(48000, 2, 1000.0, 8000.0, frames, first));
}

class PlayPath : public KovPluginFixture {
protected:
    // Disarms the injected failures, so that one a test armed but did not use up cannot hit a
    // later test.
    void TearDown() override
    {
        KovAudioResampleFailNextInits(0);
        KovAudioCodecFailNextCreates(0, 0);
    }
    // Plays n whole packets (and `extra` bytes) of a continuous sine.
    void PlayPackets(KovTestSession& s, unsigned n, unsigned extra = 0)
    {
        // Four bytes make one stereo 16-bit frame, so `extra` has to be a multiple of 4 or its
        // remainder is dropped. Two packets and 1920 extra bytes give (7680 + 1920) / 4 = 2400
        // frames.
        const std::vector<char> pcm = Sine48k(static_cast<int>((n * kPkt + extra) / 4), m_played);
        m_played += static_cast<int>(pcm.size() / 4);
        ASSERT_EQ(s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), pcm.size());
    }

    KovLogCapture log;
    // Frames played so far, not bytes: the phase at which the next PlayPackets call goes on.
    int m_played = 0;
};

// The length is rate * ms / 1000 * channels * bytes per sample: 48000 Hz for 20 ms is 960 frames,
// times 2 channels and 2 bytes is 3840. Format 0 has one byte per sample and formats 1 and 2 have
// two. An unknown format counts as -1 byte, and 960 * 2 * -1 = -1920 wraps to 4294965376 as an
// unsigned value.
TEST(PlayPacketLength, FollowsTheFormatTable)
{
    struct Case {
        int8_t format;
        int8_t channels;
        int32_t ms;
        int32_t rate;
        uint32_t expected;
    } cases[] = {
        {1, 2, 20, 48000, 3840},
        {0, 2, 20, 48000, 1920},
        {2, 2, 20, 48000, 3840},
        {1, 1, 20, 16000, 640},
        {1, 2, 10, 44100, 1764},
        {3, 2, 20, 48000, static_cast<uint32_t>(-1920)},
        {-1, 2, 20, 48000, static_cast<uint32_t>(-1920)},
        {1, 0, 20, 48000, 0},
    };
    for (const Case& c : cases) {
        AudioSvrCfgInfo info = kAudioSvrCfgDefaults;
        info.playFormat = c.format;
        info.playChannels = c.channels;
        info.playSamTimes = c.ms;
        info.playSamples = c.rate;
        EXPECT_EQ(KovAudioSvrPlayPacketLength(info), c.expected) << int(c.format) << " " << int(c.channels);
    }
    // An unknown format can never be read from a ring.
    AudioSvrCfgInfo bad = kAudioSvrCfgDefaults;
    // The wrapped length exceeds the ring's capacity, so a ring can never hold enough bytes to
    // make up such a packet.
    bad.playFormat = 3;
    EXPECT_GT(KovAudioSvrPlayPacketLength(bad), kDaxWaveRingCapacity);
}

// The third check of the pass finds 1920 bytes, less than a packet: it adds one to the idle count,
// sends no route query and leaves the bytes in the ring for later sound to complete.
TEST_F(PlayPath, TwoAndAHalfPacketsSendTwoAndCountOneStarvedCheck)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    PlayPackets(q.s, 2, kPkt / 2);
    q.PlayPass();
    EXPECT_EQ(q.s.host.CountOfType(0x1405), 2u);
    EXPECT_EQ(q.s.host.CountOfType(0x3603), 2u);
    EXPECT_EQ(q.Play()->GetIdleCount(), 1u);
    EXPECT_EQ(q.s.PlaybackUnread(), kPkt / 2);
}

TEST_F(PlayPath, ABacklogIsWorkedOffTenPacketsPerPass)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    PlayPackets(q.s, 25);
    // Totals after each pass: the third has only 5 packets left to send, and the fourth finds the
    // ring empty and adds nothing.
    const size_t expected[] = {10, 20, 25, 25};
    for (size_t n : expected) {
        q.PlayPass();
        EXPECT_EQ(q.s.host.CountOfType(0x1405), n);
    }
    EXPECT_EQ(q.s.PlaybackUnread(), 0u);
}

// A playback ring that its other side keeps full without playing anything:
// after a burst of one ring's worth, packets go out at about the packet rate,
// however fast the passes come.
TEST_F(PlayPath, AFakeFullRingIsHeldNearThePacketRate)
{
    KovPacketHarness h(0);
    ASSERT_TRUE(h.Ready());
    const std::vector<char> frame = KovHarnessFrame(48000, 2);
    const unsigned ringPackets = kDaxWaveRingCapacity / kPkt;
    const auto start = std::chrono::steady_clock::now();
    // There is no sleep in this loop on purpose: passes come as fast as the machine allows, so
    // only the play path's own limit can hold the count down.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        h.FillSpeaker(frame, ringPackets);  // stores what fits
        h.PlayPass();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(h.host.sent, ringPackets);
    // Packets of 20 ms make 50 a second; 51 and the 2 extra packets leave room for timing. Over
    // 1.5 s that allows 76 + 2 packets beyond the first ringful. The time is measured after the
    // loop, so a slow last round raises the bound as well.
    EXPECT_LE(h.host.sent, ringPackets + static_cast<uint64_t>(seconds * 51.0) + 2u) << "in " << seconds << " s";
}

// A device that plays in real time, after a pause that left a whole ring
// waiting, is never held back: everything it wrote goes out.
TEST_F(PlayPath, AnHonestDeviceIsNeverHeldBack)
{
    KovPacketHarness h(0);
    ASSERT_TRUE(h.Ready());
    const std::vector<char> frame = KovHarnessFrame(48000, 2);
    const unsigned ringPackets = kDaxWaveRingCapacity / kPkt;
    ASSERT_EQ(h.FillSpeaker(frame, ringPackets), ringPackets * kPkt);
    uint64_t produced = ringPackets;
    const auto start = std::chrono::steady_clock::now();
    for (auto now = start; now - start < std::chrono::seconds(2); now = std::chrono::steady_clock::now()) {
        // Packets the device should have written by now: the initial ringful plus one for each
        // full 20 ms, so 50 ms after the start it is ringPackets + 2. Working from elapsed time
        // lets a late round catch up by writing several at once.
        const uint64_t due = ringPackets + static_cast<uint64_t>((now - start) / std::chrono::milliseconds(20));
        // Rounds come about every 5 ms, so the difference is often 0 and nothing is written. A
        // short write means the ring had no room for sound that was due.
        ASSERT_EQ(h.FillSpeaker(frame, static_cast<unsigned>(due - produced)), (due - produced) * kPkt)
            << "the ring filled up: the play path fell behind the device";
        produced = due;
        h.PlayPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What is still in the ring when the device stops needs further passes; the time limit turns a
    // stalled path into a failed count instead of an endless loop.
    const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (h.host.sent < produced && std::chrono::steady_clock::now() < drainUntil) {
        h.PlayPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(h.host.sent, produced);
}

TEST_F(PlayPath, ASendFailureEndsThePassAndLosesOnlyThatPacket)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    int dataSends = 0;
    // The type is tested first, so route queries do not advance dataSends and -1 is the answer to
    // the third data packet only.
    q.s.host.SetHook([&](ModuleMsg* msg) { return msg->type == 0x1405 && ++dataSends == 3 ? -1 : 0; });
    PlayPackets(q.s, 5);
    q.PlayPass();
    EXPECT_EQ(dataSends, 3);
    // The third packet had already left the ring when its send failed, so it is gone; the fourth
    // and fifth were not touched and go out in the next pass.
    EXPECT_EQ(q.s.PlaybackUnread(), 2 * kPkt);
    EXPECT_TRUE(log.Has("error : audio svr send play data KovWriteMsg error! rc[-1]"));
    q.PlayPass();
    EXPECT_EQ(dataSends, 5);
    EXPECT_EQ(q.s.PlaybackUnread(), 0u);
}

// Each pass over less than a packet is one starved check. The 2000th empties the ring, so a
// remainder that never grows into a packet does not stay there for good.
TEST_F(PlayPath, APartialPacketIsDiscardedAtEvery2000thStarvedCheck)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    const std::vector<char> partial(1000, 1);
    ASSERT_EQ(q.s.Play(partial.data(), 1000), 1000u);
    for (int i = 0; i < 1999; ++i) {
        q.PlayPass();
    }
    EXPECT_EQ(q.Play()->GetIdleCount(), 1999u);
    EXPECT_EQ(q.s.PlaybackUnread(), 1000u);
    q.PlayPass();
    EXPECT_EQ(q.Play()->GetIdleCount(), 2000u);
    EXPECT_EQ(q.s.PlaybackUnread(), 0u);

    // The idle count is not reset by the discard: the second remainder goes when the count reaches
    // 4000, again a multiple of 2000.
    ASSERT_EQ(q.s.Play(partial.data(), 100), 100u);
    for (int i = 0; i < 1999; ++i) {
        q.PlayPass();
    }
    EXPECT_EQ(q.s.PlaybackUnread(), 100u);
    q.PlayPass();
    EXPECT_EQ(q.Play()->GetIdleCount(), 4000u);
    EXPECT_EQ(q.s.PlaybackUnread(), 0u);
    // Not even a route query went out, as a query is made only once a whole packet is there.
    EXPECT_EQ(q.s.host.Count(), 0u);
}

TEST_F(PlayPath, OrdinaryRouteOnTheWire)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    PlayPackets(q.s, 1);
    q.PlayPass();
    const auto msgs = q.s.host.Messages();
    // One packet makes two messages, the query first and the data after it.
    ASSERT_EQ(msgs.size(), 2u);

    const ModuleMsg& query = msgs[0].header;
    EXPECT_EQ(query.reserved0, 0);
    EXPECT_EQ(query.sourceModule, 0x140A);
    EXPECT_EQ(query.reserved2, 0);
    EXPECT_EQ(query.targetModule, 0x360A);
    EXPECT_EQ(query.type, 0x3603);
    EXPECT_EQ(query.length, 2u);
    // The fake host's default answer leaves the route at enable 0 and avl 0; the area that the
    // query carries is expected to be zero throughout.
    for (unsigned char b : msgs[0].area) {
        ASSERT_EQ(b, 0);
    }

    const KovCapturedMsg& data = msgs[1];
    EXPECT_EQ(data.header.reserved0, 0);
    EXPECT_EQ(data.header.sourceModule, 0x140A);
    EXPECT_EQ(data.header.reserved2, 0);
    EXPECT_EQ(data.header.targetModule, 0x140B);
    EXPECT_EQ(data.header.type, 0x1405);
    ASSERT_GT(data.header.length, 13u);
    // 5133 is the 13 header bytes plus at most 5120 bytes of encoder output.
    ASSERT_LE(data.header.length, 5133u);
    EXPECT_EQ(0, std::memcmp(data.payload.data(), kPlayHeader, 13));
    // Bytes past the stated length must be zero, so that nothing left over from elsewhere reaches
    // the host with the packet.
    for (size_t i = data.header.length; i < data.area.size(); ++i) {
        ASSERT_EQ(data.area[i], 0) << i;
    }
    EXPECT_TRUE(log.Has("enable = 0, avl = 0"));
}

TEST_F(PlayPath, MetricsRouteOnTheWire)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    q.s.host.SetRtsaAnswer(1, 1);
    PlayPackets(q.s, 2);
    q.PlayPass();
    const auto msgs = q.s.host.Messages();
    ASSERT_EQ(msgs.size(), 4u);
    // The messages alternate query, data, query, data, so the data packets are at 1 and 3. They go
    // to the same module as the queries, unlike those of the ordinary route.
    for (size_t i : {1u, 3u}) {
        EXPECT_EQ(msgs[i].header.sourceModule, 0x140A);
        EXPECT_EQ(msgs[i].header.targetModule, 0x360A);
        EXPECT_EQ(msgs[i].header.type, 0x3607);
        EXPECT_EQ(0, std::memcmp(msgs[i].payload.data(), kRsHeader, 13));
    }
    EXPECT_TRUE(log.Has("enable = 1, avl = 1"));
}

// The metrics route needs a result of exactly 0 and both values nonzero; 255 and 7 serve as well
// as 1 and 1. A nonzero result, positive or negative, discards the answer: the packet takes the
// ordinary route and no answer line is logged.
TEST_F(PlayPath, RouteQueryAnswers)
{
    struct Case {
        uint8_t enable;
        uint8_t avl;
        int result;
        int32_t expectedType;
        const char* line;  // the level-4 answer line, or null when none may appear
    } cases[] = {
        {1, 0, 0, 0x1405, "enable = 1, avl = 0"},
        {0, 1, 0, 0x1405, "enable = 0, avl = 1"},
        {255, 7, 0, 0x3607, "enable = 255, avl = 7"},
        {1, 1, 2, 0x1405, nullptr},
        {1, 1, -3, 0x1405, nullptr},
    };
    for (const Case& c : cases) {
        KovQuietSession q(log);
        ASSERT_TRUE(q.ready);
        q.s.host.SetRtsaAnswer(c.enable, c.avl, c.result);
        PlayPackets(q.s, 1);
        q.PlayPass();
        const auto msgs = q.s.host.Messages();
        ASSERT_EQ(msgs.size(), 2u) << c.result;
        EXPECT_EQ(msgs[1].header.type, c.expectedType) << int(c.enable) << " " << int(c.avl) << " " << c.result;
        bool anyAnswerLine = false;
        // `log` belongs to the fixture and outlives each case, so this check counts on the lines
        // of earlier cases being gone once the new quiet session is ready.
        for (const auto& line : log.Lines()) {
            if (line.text.rfind("enable = ", 0) == 0) {
                anyAnswerLine = true;
                EXPECT_EQ(line.level, 4);
                EXPECT_EQ(line.text, c.line ? c.line : "");
            }
        }
        EXPECT_EQ(anyAnswerLine, c.line != nullptr);
    }
}

TEST_F(PlayPath, PositiveSendResultCountsAsSent)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    // This differs from the route query, where a positive result makes the answer void.
    q.s.host.FailSends(0x1405, 4);  // a positive result is success
    PlayPackets(q.s, 3);
    q.PlayPass();
    EXPECT_EQ(q.s.host.CountOfType(0x1405), 3u);
}

// Decodes the codec output of every packet of `type` with `dec`.
std::vector<int16_t> DecodeAll(KovFakeHost& host, int32_t type, AudioDecoder& dec)
{
    std::vector<int16_t> out;
    std::vector<char> pcm(48000 * 2 * 2);
    for (const auto& m : host.MessagesOfType(type)) {
        unsigned n = 0;
        EXPECT_GE(
            dec.Decode(m.payload.data() + 13, m.header.length - 13, pcm.data(), static_cast<unsigned>(pcm.size()), &n),
            0);
        const auto samples = KovAsSamples(reinterpret_cast<unsigned char*>(pcm.data()), n);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

TEST_F(PlayPath, OpusSineDecodesBackCleanOnBothRoutes)
{
    struct Route {
        bool rtsa;
        int32_t type;
        int rate;
        // The metrics route carries 16 kHz mono, so its sound has gone through the converter; the
        // 1000 Hz tone lies well below that rate's 8 kHz limit and must survive.
        int channels;
    } routes[] = {{false, 0x1405, 48000, 2}, {true, 0x3607, 16000, 1}};
    for (const Route& r : routes) {
        // The reference sine below starts at frame 0, so the second route must not continue the
        // phase of the first.
        m_played = 0;
        KovQuietSession q(log);
        ASSERT_TRUE(q.ready);
        q.s.host.SetRtsaAnswer(r.rtsa ? 1 : 0, r.rtsa ? 1 : 0);
        PlayPackets(q.s, 50);
        // 50 packets at ten per pass take five passes, which makes exactly one second of sound.
        for (int i = 0; i < 5; ++i) {
            q.PlayPass();
        }
        ASSERT_EQ(q.s.host.CountOfType(r.type), 50u);
        std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(1));
        ASSERT_EQ(dec->Init(1, r.channels, r.rate), 0);
        const std::vector<int16_t> heard = DecodeAll(q.s.host, r.type, *dec);
        const std::vector<int16_t> played = KovSine(r.rate, r.channels, 1000.0, 8000.0, r.rate);
        ASSERT_EQ(heard.size(), played.size());
        // Samples per millisecond over all channels: 96 for 48 kHz stereo and 16 for 16 kHz mono,
        // so both routes are compared over the same stretches of time.
        const size_t perMs = static_cast<size_t>(r.rate / 1000 * r.channels);
        const double snr = KovBestSnrDb(played, heard, 100 * perMs, 800 * perMs, 10 * perMs);
        EXPECT_GT(snr, 20.0) << "route " << r.type;
    }
}

TEST_F(PlayPath, MissingConverterFailsEveryMetricsPacketOnly)
{
    KovAudioResampleFailNextInits(1);  // the play thread sets up its converter first
    std::unique_ptr<KovQuietSession> q(new KovQuietSession(log));
    ASSERT_TRUE(q->ready);
    q->s.host.SetRtsaAnswer(1, 1);
    PlayPackets(q->s, 2);
    q->PlayPass();
    EXPECT_EQ(log.Count("m_resampleHandle is null"), 1u);
    EXPECT_EQ(q->s.host.CountOfType(0x3607), 0u);
    // The failure ends the pass with the first packet lost and the second still in the ring; that
    // one goes out below once the route is the ordinary one, which needs no converter.
    EXPECT_EQ(q->s.PlaybackUnread(), kPkt);
    q->s.host.SetRtsaAnswer(0, 0);
    q->PlayPass();
    EXPECT_EQ(q->s.host.CountOfType(0x1405), 1u);
}

TEST_F(PlayPath, MissingEncodersFailEveryPacketWithoutASend)
{
    KovAudioCodecFailNextCreates(1, 0);
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    PlayPackets(q.s, 2);
    q.PlayPass();
    EXPECT_EQ(q.s.host.CountOfType(0x1405), 0u);
    // The route is asked before the encoder is used, so one query goes out even though the packet
    // then fails. The pass ends there and the second packet stays unread.
    EXPECT_EQ(q.s.host.CountOfType(0x3603), 1u);
    EXPECT_EQ(q.s.PlaybackUnread(), kPkt);
    EXPECT_TRUE(log.Has("audio svr encoder is null."));
}

TEST_F(PlayPath, MissingEncoderIsReportedAtLoad)
{
    KovAudioCodecFailNextCreates(1, 0);
    KovTestSession s;
    // The load still succeeds without the encoder; only the log line tells of it.
    ASSERT_EQ(s.loadResult, 0);
    EXPECT_TRUE(log.Has("audio svr play thread new failed."));
}

TEST_F(PlayPath, PlaybackDisabledKeepsTheWorkerIdleAndTheRingDrained)
{
    KovTestPublishPolicy(1, 0, 1);
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    s.host.Clear();
    PlayPackets(s, 3);
    // The worker drains the ring on its own thread, so the test has to wait. The sound is thrown
    // away without a query, not kept for later.
    EXPECT_TRUE(s.host.WaitFor([&] { return s.PlaybackUnread() == 0; }));
    EXPECT_EQ(s.host.CountOfType(0x3603), 0u);
    EXPECT_EQ(s.host.CountOfType(0x1405), 0u);
}

TEST_F(PlayPath, BeforeTheFirstConnectTheRingIsDrainedAndNothingSent)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    PlayPackets(s, 3);
    EXPECT_TRUE(s.host.WaitFor([&] { return s.PlaybackUnread() == 0; }));
    EXPECT_EQ(s.host.Count(), 0u);
}

TEST_F(PlayPath, ConnectedSessionStreamsPlayedSound)
{
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    // Twelve packets are more than the ten of one pass, so the worker has to come round at least
    // twice.
    PlayPackets(s, 12);
    EXPECT_TRUE(s.host.WaitForCount(0x1405, 12));
    EXPECT_EQ(s.Disconnect(), 0);
    EXPECT_EQ(s.Unload(), 0);
}

}  // namespace

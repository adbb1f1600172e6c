// The recording side in ring mode: the recording switch and the decoding of
// microphone packets into the recording ring.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "DaxWaveHostControl.h"
#include "KovAudioCodec.h"
#include "KovAudioResample.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerRingBackend.h"
#include "KovAuidoServerDevice.h"
#include "KovPacketHarness.h"
#include "KovPluginFixture.h"
#include "KovQuietSession.h"
#include "KovSignal.h"

namespace {

// Drives the recording path in two ways and compares what comes out byte for byte or message for
// message. The switch tests set the microphone's status or the ring's level, run a check of the
// record commands by hand or leave it to the live thread, then look at the messages sent, the log,
// the unread bytes and the pair of current and previous status. The data tests hand packets
// straight to the record handler and read the ring back through the microphone, as an application
// would. State must be planted before the pass that is to see it, and injected failures before the
// object that is to meet them is built.
const char kRecordStartText[] =
    "{\"channels\":2,\"codec\":1,\"sampleFmt\":1,\"sampleNum\":960,\"sampleRate\":48000,\"version\":-24159}";
// -24159 equals 0xA1A1 read as a signed 16-bit number (41377 - 65536), the same value that
// ordinary microphone packets carry as their marker.
const char kStopText[] = "{\"version\":-24159}";

class RecordSwitch : public KovPluginFixture {
protected:
    // Fills the ring directly, past the handler and its decoder, so a test controls the exact
    // level. The assertion ends this helper only, not the calling test.
    void WriteRecordRing(KovQuietSession& q, unsigned n)
    {
        const std::vector<char> pcm(n, 3);
        unsigned written = 0;
        DaxWaveAppMappingWrite(q.s.Info()->GetRecordObj(), pcm.data(), n, &written);
        ASSERT_EQ(written, n);
    }
    std::string Sid(KovQuietSession& q) { return std::to_string(q.s.host.ctx.sessionId); }
    void ExpectPair(KovQuietSession& q, unsigned cmd, unsigned backup)
    {
        // 99 is no expected value, so a getter that leaves its outputs untouched fails the
        // comparison.
        unsigned c = 99;
        unsigned b = 99;
        q.Record()->GetRecordCmd(&c, &b);
        EXPECT_EQ(c, cmd);
        EXPECT_EQ(b, backup);
    }

    // Belongs to the fixture, so it outlives the sessions built on it inside a test. It serves all
    // of them in a loop of cases, and the session id in the expected lines tells them apart.
    KovLogCapture log;
};

TEST_F(RecordSwitch, ApplicationStartsRecordingSendsRecordStart)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    // Audio left over from before the start; the pass that sends the start must drop it.
    WriteRecordRing(q, 1000);
    DaxWaveDeviceSetCapture(q.s.Microphone(), 1);
    q.RecordCheck();

    EXPECT_TRUE(log.Has("sessionID[" + Sid(q) + "] backup_RecordCmd=0 ==> RecordCmd=1,SendRecordCmd=5128(Start)"));
    const auto msgs = q.s.host.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].header.type, 0x1408);
    EXPECT_EQ(msgs[0].header.targetModule, 0x140B);
    EXPECT_EQ(msgs[0].Text(), kRecordStartText);
    EXPECT_EQ(q.s.RecordUnread(), 0u);
    // After the pass that saw the change the second value still holds the old status. The next
    // pass brings it level, giving 1, 1, and sends nothing.
    ExpectPair(q, 1, 0);

    // Unchanged status: nothing more.
    WriteRecordRing(q, 1000);
    q.RecordCheck();
    EXPECT_EQ(q.s.host.Count(), 1u);
    EXPECT_EQ(q.s.RecordUnread(), 1000u);
    ExpectPair(q, 1, 1);
}

// Only a status of 1 means start. A change to any other value tried here, 2 and 3 included, counts
// as a stop.
TEST_F(RecordSwitch, StatusChangesOtherThanOneSendRecordStop)
{
    struct Case {
        unsigned before;  // the status the previous check saw
        unsigned now;     // the device's status now
    } cases[] = {{1, 0}, {0, 2}, {1, 3}};
    for (const Case& c : cases) {
        KovQuietSession q(log);
        ASSERT_TRUE(q.ready);
        // Plants the status as if an earlier pass had seen it, so no start has to be sent first
        // and the stop is the only message.
        q.Record()->SetRecordCmd(c.before, c.before);
        // Written straight to the mapping, which allows values other than the 0 and 1 that the
        // capture switch is given here.
        DaxWaveAppMappingSetWaveStatus(q.s.Info()->GetRecordObj(), c.now);
        q.RecordCheck();
        const std::string line = "sessionID[" + Sid(q) + "] backup_RecordCmd=" + std::to_string(c.before) +
                                 " ==> RecordCmd=" + std::to_string(c.now) + ",SendRecordCmd=5127(Stop)";
        EXPECT_TRUE(log.Has(line)) << line;
        const auto msgs = q.s.host.Messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].header.type, 0x1407);
        EXPECT_EQ(msgs[0].Text(), kStopText);
    }
}

// 288000 bytes are 1.5 s of 48 kHz stereo 16-bit audio (192000 bytes a second). The limit itself
// already overflows, while one byte less leaves the ring alone.
TEST_F(RecordSwitch, OverflowThresholdIsExactly288000Bytes)
{
    struct Case {
        unsigned waiting;
        bool overflow;
    } cases[] = {{287999, false}, {288000, true}, {300000, true}};
    for (const Case& c : cases) {
        KovQuietSession q(log);
        ASSERT_TRUE(q.ready);
        WriteRecordRing(q, c.waiting);
        DaxWaveDeviceSetCapture(q.s.Microphone(), 1);
        // Matches the capture status of 1, so the status check finds no change and only an
        // overflow can send a message.
        q.Record()->SetRecordCmd(1, 1);
        const unsigned long long calls = DaxWaveGetCallCount();
        q.RecordCheck();
        // Taken before the checks below, which may call the device library themselves and would
        // spoil the count.
        const unsigned long long used = DaxWaveGetCallCount() - calls;
        if (c.overflow) {
            EXPECT_TRUE(log.Has("sessionID[" + Sid(q) + "] : sendRecordCmd[5127] : RECORD_CMD_STOP"));
            // Exactly one stop: the drop of the status from 1 to 0 must not be taken for a further
            // change and send a second one.
            ASSERT_EQ(q.s.host.Count(), 1u);
            EXPECT_EQ(q.s.host.Messages()[0].header.type, 0x1407);
            EXPECT_EQ(q.s.RecordUnread(), 0u);
            // The status was set to 0 and the status check of the same pass
            // still ran: level, reset, status set, status query.
            EXPECT_EQ(used, 4u);
            ExpectPair(q, 0, 0);
        } else {
            EXPECT_EQ(q.s.host.Count(), 0u);
            EXPECT_EQ(q.s.RecordUnread(), c.waiting);
            EXPECT_EQ(used, 2u);  // level and status query only
            ExpectPair(q, 1, 1);
        }
    }
}

// An application that reads nothing while the client keeps sending: the
// overflow stop drops what waits, and what arrives after it stays readable
// and counted, so the next overflow is seen and stops the client again.
TEST_F(RecordSwitch, SlowApplicationKeepsWhatArrivesAfterAnOverflowStop)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    // 20 ms of audio: 960 frames of 2 channels with 2 bytes each.
    constexpr unsigned kPacket = 3840;
    unsigned sent = 0;
    // The fill byte identifies a packet. The test sends 190 of them (100 + 50 + 40), fewer than
    // 251, so no two are alike.
    const auto packet = [](unsigned n) { return std::vector<char>(kPacket, static_cast<char>(n % 251)); };
    // `sent` runs on across calls, so packet numbers continue and a later read can be matched to
    // the packet it must return.
    const auto receive = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++sent) {
            ASSERT_EQ(q.Record()->WaveDataToPcm(&q.s.host.ctx, packet(sent).data(), kPacket), 0);
        }
    };
    DaxWaveDeviceSetCapture(q.s.Microphone(), 1);
    q.RecordCheck();
    ASSERT_EQ(q.s.host.CountOfType(0x1408), 1u);

    // 100 packets are 384000 bytes, above the limit of 288000, yet a single pass sends a single
    // stop.
    receive(100);
    q.RecordCheck();
    EXPECT_EQ(q.s.host.CountOfType(0x1407), 1u) << "the first overflow sends a record stop";
    EXPECT_EQ(q.s.RecordUnread(), 0u);

    const unsigned afterStop = sent;
    // 50 packets make 192000 bytes, below the limit, so these must stay readable.
    receive(50);
    EXPECT_EQ(q.s.RecordUnread(), 192000u);
    std::vector<char> got(kPacket);
    unsigned n = 0;
    ASSERT_EQ(DaxWaveDeviceRead(q.s.Microphone(), got.data(), kPacket, &n), 0);
    ASSERT_EQ(n, kPacket);
    EXPECT_TRUE(got == packet(afterStop)) << "the application reads the first packet after the stop";

    // Brings the level to 192000 - 3840 + 153600 = 341760 bytes, over the limit again.
    receive(40);
    EXPECT_EQ(q.s.RecordUnread(), 192000u - kPacket + 40 * kPacket);
    q.RecordCheck();
    EXPECT_EQ(q.s.host.CountOfType(0x1407), 2u) << "the second overflow sends a record stop too";
    EXPECT_EQ(log.Count("sessionID[" + Sid(q) + "] : sendRecordCmd[5127] : RECORD_CMD_STOP"), 2u);
    EXPECT_EQ(q.s.RecordUnread(), 0u);
    const auto msgs = q.s.host.Messages();
    // One start and two stops. The overflow set the status to 0 and nothing here turns capture on
    // again, so no second start follows.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].header.type, 0x1408);
    EXPECT_EQ(msgs[1].header.type, 0x1407);
    EXPECT_EQ(msgs[2].header.type, 0x1407);
    EXPECT_EQ(msgs[2].Text(), kStopText);
}

// A start that fails leaves the pair at 0, 0 instead of the 1, 0 of one that got through. The log
// shows -10000, not the code the host returned.
TEST_F(RecordSwitch, FailedCommandSendsResetThePairAndStillEmptyTheRing)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    q.s.host.FailSends(0x1408, -3);
    WriteRecordRing(q, 500);
    DaxWaveDeviceSetCapture(q.s.Microphone(), 1);
    q.RecordCheck();
    EXPECT_TRUE(log.Has("ERROR:[iSessionID=" + Sid(q) + "]Send:RecordCmd=0,ret=-10000,SessionStatus=129"));
    ExpectPair(q, 0, 0);
    EXPECT_EQ(q.s.RecordUnread(), 0u);

    q.s.host.FailSends(0x1407, -4);
    // The ring is empty at this point, so this write lands exactly on the overflow limit and
    // forces the stop path, whose log line says iRet where the start's says ret.
    WriteRecordRing(q, 288000);
    q.RecordCheck();
    EXPECT_TRUE(log.Has("[iSessionID=" + Sid(q) + "]Send:RecordCmd=0,iRet=-10000,SessionStatus=129"));
    ExpectPair(q, 0, 0);
}

TEST_F(RecordSwitch, LiveThreadFollowsTheMicrophone)
{
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    DaxWaveDeviceSetCapture(s.Microphone(), 1);
    // Wait for the start before switching off: a capture that goes on and off between two passes
    // could go unseen.
    ASSERT_TRUE(s.host.WaitForCount(0x1408, 1));
    DaxWaveDeviceSetCapture(s.Microphone(), 0);
    ASSERT_TRUE(s.host.WaitForCount(0x1407, 2));  // the connect sent the first
    const auto msgs = s.host.Messages();
    EXPECT_EQ(msgs.back().header.type, 0x1407);
}

// With recording off in the policy, the live thread keeps emptying the ring and puts the status
// back to 0, so an application that opens the microphone causes no start. The single stop is the
// connect's.
TEST_F(RecordSwitch, RecordingDisabledIdlesEveryPass)
{
    KovTestPublishPolicy(1, 1, 0);
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    DaxWaveDeviceSetCapture(s.Microphone(), 1);
    const std::vector<char> pcm(1000, 1);
    unsigned written = 0;
    DaxWaveAppMappingWrite(s.Info()->GetRecordObj(), pcm.data(), 1000, &written);
    // Nothing in this test reads the ring, so the level can reach 0 only through the thread.
    ASSERT_TRUE(s.host.WaitFor([&] { return s.RecordUnread() == 0; }));
    // Starts at 7 so that a query which fills nothing in is noticed.
    unsigned pair[2] = {7, 7};
    DaxWaveAppMappingGetWaveStatus(s.Info()->GetRecordObj(), pair);
    EXPECT_EQ(pair[0], 0u);
    EXPECT_EQ(s.host.CountOfType(0x1408), 0u);
    EXPECT_EQ(s.host.CountOfType(0x1407), 1u);
}

// With recording off in the policy in force, a client that sends microphone
// audio anyway gets none of it into the session; the handler still returns 0.
TEST_F(RecordSwitch, ThePolicyKeepsMicrophoneAudioOut)
{
    // Audio arrives only when both switches are on; either one alone keeps it out.
    struct Case {
        int audioEn;
        int recordEn;
        bool arrives;
    } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}};
    const std::vector<unsigned char> packet = KovHarnessMicPacket(1, 0xA1A1, KovHarnessFrame(48000, 2));
    ASSERT_FALSE(packet.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "audioEn " << c.audioEn << " recordEn " << c.recordEn);
        // Every switch is on for the load, so the cases differ only in the policy that the connect
        // brings in.
        KovTestPublishPolicy(1, 1, 1);
        KovTestSession s;
        ASSERT_EQ(s.loadResult, 0);
        KovTestPublishPolicy(c.audioEn, 1, c.recordEn);  // in force from the connect's reload on
        ASSERT_EQ(s.Connect(), 0);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(s.host.Deliver(0x140A, packet.data(), static_cast<uint32_t>(packet.size())), 0);
        }
        // Each packet decodes to 20 ms of 48 kHz stereo, 3840 bytes, so five leave 19200.
        EXPECT_EQ(s.RecordUnread(), c.arrives ? 5u * 3840u : 0u);
    }
}

// A recording object on a session's real rings with a configuration of the
// test's choosing (taken through the device library, as device mode would),
// whose command thread ends at its first pass without touching the ring.
class RecordHarness {
public:
    // The order matters. Device mode is on only while the configuration is taken, and the rest
    // runs in ring mode. The device library's configuration is cleared before the constructor
    // returns, since `c` may be a temporary, as in h(PcmCfg()). The rings, the session data and
    // the context are ready before record.Init starts the thread.
    explicit RecordHarness(const AudioSvrCfgInfo& c) : host(KovTestNextSessionId())
    {
        g_audioDriverMode = true;
        KovAuidoServerDeviceSetCfg(&c);
        cfg.Init();
        KovAuidoServerDeviceSetCfg(nullptr);
        g_audioDriverMode = false;
        KovAudioSvrRingBackend::Instance().OpenSession(&host.ctx, &info);
        data.info = &info;
        // Set ahead of record.Init, so the command thread meets a logged-out session at its first
        // pass and does not empty the ring under a test.
        data.sessionEvent = kKovMsgClientLogout;
        host.ctx.moduleData = &data;
        host.ctx.moduleMsgCallback = AudioServerMsgCallback;
        initResult = record.Init(&host.ctx, &cfg);
        DaxWaveDeviceOpen(host.ctx.sessionId, "MixerRecordDevice", &mic);
    }
    ~RecordHarness() { DaxWaveRemove(host.ctx.sessionId); }

    // Gives the handler's own result, so a test sees the -1 that delivery through the dispatcher
    // turns into 0.
    int Handle(const std::vector<unsigned char>& packet)
    {
        return record.HandleData(&host.ctx, packet.data(), static_cast<unsigned>(packet.size()));
    }
    // Reads as much as is waiting and so empties the ring; each call returns only what arrived
    // since the one before.
    std::vector<char> TakeRing()
    {
        unsigned n = 0;
        DaxWaveAppMappingDataOfBuffer(mic, &n);
        std::vector<char> out(n);
        unsigned got = 0;
        DaxWaveDeviceRead(mic, out.data(), n, &got);
        out.resize(got);
        return out;
    }

    // Members are destroyed in reverse order, so the host, data, configuration and rings' info
    // declared ahead of `record` outlive its thread.
    KovFakeHost host;
    AudioSvrPluginData data{};
    KovAudioSvrCfg cfg;
    KovAudioSvrInfo info;
    KovAudioSvrRecordThread record;  // destroyed first: joins its thread
    void* mic = nullptr;
    int initResult = -1;
};

// Builds a 13-byte header, zero but for the marker in its first two bytes, low byte first (0xA1A2
// becomes A2 A1), followed by the body. With n = 0 the body may be null.
std::vector<unsigned char> Packet(uint16_t marker, const void* body, size_t n)
{
    std::vector<unsigned char> p(13 + n, 0);
    p[0] = static_cast<unsigned char>(marker & 0xFF);
    p[1] = static_cast<unsigned char>(marker >> 8);
    if (n > 0) {
        std::memcpy(p.data() + 13, body, n);
    }
    return p;
}

// Codec 0 passes PCM through unchanged, which lets tests compare bytes instead of decoded sound.
AudioSvrCfgInfo PcmCfg()
{
    AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
    c.playCodec = 0;
    c.recordCodec = 0;
    return c;
}

class RecordData : public ::testing::Test {
protected:
    void SetUp() override { KovTestUseOwnRingNamespace(); }
    void TearDown() override
    {
        // The injected failures are counted outside the test object; one left unused would hit the
        // next test.
        KovAudioResampleFailNextInits(0);
        KovAudioCodecFailNextCreates(0, 0);
    }
};

TEST_F(RecordData, OrdinaryPacketsReachTheRingByteForByte)
{
    RecordHarness h(PcmCfg());
    ASSERT_EQ(h.initResult, 0);
    std::vector<char> pcm(3840);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<char>(i * 7 + 1);
    }
    // Anything but 0xA1A2 takes the ordinary path, near misses such as swapped bytes (0xA2A1) or
    // one above (0xA1A3) included.
    for (uint16_t marker : {0xA1A1, 0x0000, 0xFFFF, 0xA2A1, 0xA1A3}) {
        EXPECT_EQ(h.Handle(Packet(marker, pcm.data(), pcm.size())), 0) << marker;
        EXPECT_EQ(h.TakeRing(), pcm) << marker;
    }
}

TEST_F(RecordData, MetricsPacketsAreConvertedExactlyAsTheConverterDoes)
{
    RecordHarness h(PcmCfg());
    ASSERT_EQ(h.initResult, 0);
    // Mono at 16 kHz in, stereo at 48 kHz out: 320 samples (640 bytes) become 960 frames, 3840
    // bytes.
    const ResampleParam p = {1, 16000, 2, 48000};
    // One reference converter serves all five packets, because a resampler carries history from
    // one block to the next. A fresh one for each packet would not match the handler's.
    void* reference = nullptr;
    ASSERT_EQ(KovAudioResampleInit(&p, &reference), 0);
    for (int n = 0; n < 5; ++n) {
        const std::vector<char> pcm = KovAsBytes(KovSine(16000, 1, 440.0, 9000.0, 320, n * 320));
        std::vector<char> expected(3840);
        // Room in the buffer going in, bytes produced coming out, hence set anew for each packet.
        int expectedLen = 3840;
        ASSERT_EQ(KovAudioResampleConvert(reference, pcm.data(), 640, expected.data(), &expectedLen), 0);
        expected.resize(static_cast<size_t>(expectedLen));
        EXPECT_EQ(h.Handle(Packet(0xA1A2, pcm.data(), pcm.size())), 0);
        EXPECT_EQ(h.TakeRing(), expected) << n;
    }
    KovAudioResampleClose(reference);
}

// A packet without a body is no error: the handler returns 0 and still makes its one call to the
// device library, with nothing to write.
TEST_F(RecordData, HeaderOnlyPacketMakesOneEmptyWrite)
{
    RecordHarness h(PcmCfg());
    const unsigned long long calls = DaxWaveGetCallCount();
    EXPECT_EQ(h.Handle(Packet(0xA1A1, nullptr, 0)), 0);
    EXPECT_EQ(DaxWaveGetCallCount() - calls, 1u);
    EXPECT_TRUE(h.TakeRing().empty());
}

TEST_F(RecordData, OpusSineFromTheClientDecodesClean)
{
    struct Case {
        uint16_t marker;
        int rate;
        int channels;
    } cases[] = {{0xA1A1, 48000, 2}, {0xA1A2, 16000, 1}};
    for (const Case& c : cases) {
        RecordHarness h(kAudioSvrCfgDefaults);
        ASSERT_EQ(h.initResult, 0);
        std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(1));
        // 20 ms: 960 frames at 48 kHz, 320 at 16 kHz.
        const int frame = c.rate / 50;
        ASSERT_EQ(enc->Init(1, c.channels, c.rate, frame), 0);
        std::vector<char> heard;
        std::vector<char> out(5120);
        for (int n = 0; n < 50; ++n) {
            const std::vector<char> pcm = KovAsBytes(KovSine(c.rate, c.channels, 1000.0, 8000.0, frame, n * frame));
            int outLen = 0;
            // The encoder returns the number of PCM bytes it consumed; the size of the encoded
            // packet comes back in outLen.
            ASSERT_EQ(enc->Encode(pcm.data(), static_cast<int>(pcm.size()), out.data(), 5120, &outLen),
                      static_cast<int>(pcm.size()));
            ASSERT_EQ(h.Handle(Packet(c.marker, out.data(), static_cast<size_t>(outLen))), 0);
            const std::vector<char> got = h.TakeRing();
            // Both markers end at the same size, as the 16 kHz mono packet is converted to 48 kHz
            // stereo after decoding.
            EXPECT_EQ(got.size(), 3840u);
            heard.insert(heard.end(), got.begin(), got.end());
        }
        const std::vector<int16_t> reference = KovSine(48000, 2, 1000.0, 8000.0, 48000);
        const double snr = KovBestSnrDb(reference, KovAsSamples(heard), 9600, 76800, 1920);
        // Opus is lossy, so the sound is judged by its signal-to-noise ratio and not by its bytes.
        EXPECT_GT(snr, 20.0) << c.marker;
    }
}

TEST_F(RecordData, MissingConverterFailsMetricsPacketsOnly)
{
    KovLogCapture log;
    // Fails just the next init, the one in the harness. A retry would succeed, so the three
    // failures below also show that the handler makes none.
    KovAudioResampleFailNextInits(1);
    RecordHarness h(PcmCfg());
    EXPECT_TRUE(log.Has("KovAudioResampleInit failed"));
    const std::vector<char> pcm(640, 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.Handle(Packet(0xA1A2, pcm.data(), pcm.size())), -1);
    }
    EXPECT_EQ(log.Count("m_resampleHandle is null"), 3u);
    EXPECT_EQ(h.Handle(Packet(0xA1A1, pcm.data(), pcm.size())), 0);
    EXPECT_EQ(h.TakeRing(), pcm);
}

TEST_F(RecordData, MissingDecodersDropPacketsWithAFailure)
{
    // Must come before the harness, which creates its decoders in Init. Even with codec 0 a packet
    // needs them, so both kinds fail and nothing reaches the ring.
    KovAudioCodecFailNextCreates(0, 1);
    RecordHarness h(PcmCfg());
    const std::vector<char> pcm(640, 9);
    EXPECT_EQ(h.Handle(Packet(0xA1A1, pcm.data(), pcm.size())), -1);
    EXPECT_EQ(h.Handle(Packet(0xA1A2, pcm.data(), pcm.size())), -1);
    EXPECT_TRUE(h.TakeRing().empty());
}

// Malformed packets through the dispatcher of a loaded session (Opus), each
// in a buffer of exactly its own size so that any read past it is caught.
TEST_F(RecordData, MalformedPacketsNeverHurtAndAlwaysReturnZero)
{
    KovTestPublishPolicy(1, 1, 1);
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    std::mt19937 rng(12345);
    std::vector<unsigned char> body(6000);
    // Lengths on both sides of the 13-byte header, from an empty packet up.
    for (unsigned len = 0; len <= 40; ++len) {
        for (uint16_t marker : {0xA1A1, 0xA1A2, 0x1234}) {
            for (auto& b : body) {
                b = static_cast<unsigned char>(rng());
            }
            std::vector<unsigned char> p(body.begin(), body.begin() + len);
            // A packet shorter than two bytes has no room for a marker and keeps its random
            // content.
            if (len >= 2) {
                p[0] = static_cast<unsigned char>(marker & 0xFF);
                p[1] = static_cast<unsigned char>(marker >> 8);
            }
            EXPECT_EQ(s.host.Deliver(0x140A, p.data(), len), 0) << len;
        }
    }
    for (int i = 0; i < 300; ++i) {
        const unsigned len = rng() % 6000;
        for (unsigned j = 0; j < len; ++j) {
            body[j] = static_cast<unsigned char>(rng());
        }
        // Written after the random fill, which would overwrite them. `body` holds 6000 bytes, so
        // both indexes are valid even when len is 0. Odd rounds give the marker 0xA1A2 and its
        // conversion path, even ones 0x00A2 and the ordinary path.
        body[0] = 0xA2;
        body[1] = (i % 2) != 0 ? 0xA1 : 0x00;
        EXPECT_EQ(s.host.Deliver(0x140A, body.data(), len), 0);
    }
    // A valid packet cut short anywhere.
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(1));
    ASSERT_EQ(enc->Init(1, 2, 48000, 960), 0);
    const std::vector<char> pcm = KovAsBytes(KovSine(48000, 2, 1000.0, 8000.0, 960));
    std::vector<char> out(5120);
    int outLen = 0;
    ASSERT_GT(enc->Encode(pcm.data(), 3840, out.data(), 5120, &outLen), 0);
    const std::vector<unsigned char> full = Packet(0xA1A1, out.data(), static_cast<size_t>(outLen));
    // Runs through full.size(), so the last round delivers the packet whole.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        EXPECT_EQ(s.host.Deliver(0x140A, full.data(), static_cast<uint32_t>(cut)), 0) << cut;
    }
    // None of these packets may make the plugin send anything to the client.
    EXPECT_EQ(s.host.Count(), 0u);
}

}  // namespace

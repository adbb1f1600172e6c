// The simulated client's control handling and microphone packets, and the
// session's routing of outgoing messages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KovHostClient.h"
#include "KovHostPacket.h"
#include "KovHostSession.h"
#include "KovHostSource.h"
#include "KovHostStreamCompare.h"
#include "KovTestProcess.h"

namespace {

// A path of this test process and test, so that parallel runs never share files.
std::string TempPrefix(const std::string& name)
{
    // No test info exists outside a running test, hence the fallback name. Within one test the
    // same name gives the same path on each call, which the routing fixture relies on to delete
    // its file.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr ? info->name() : "none";
    return (std::filesystem::path(::testing::TempDir()) /
            (std::to_string(KovTestProcessId()) + "_" + test + "_" + name))
        .string();
}

// A message in a zeroed buffer of full size: the header, then the payload from byte 24. The length
// in the header leaves out the text's terminating zero, so kStop gives 18 although 19 bytes are
// copied. The text has to fit behind the header, as the copy is not bounded.
struct Message {
    std::vector<unsigned char> bytes;
    explicit Message(int32_t type, const std::string& text = "") : bytes(kKovMsgBufSize, 0)
    {
        KovHostFillMsgHeader(Get(), kKovModuleAudioServer, kKovModuleAudioClient, type,
                             static_cast<uint32_t>(text.size()));
        std::memcpy(bytes.data() + 24, text.c_str(), text.size() + 1);
    }
    // Points into bytes, so it is valid only while the Message lives. For a temporary passed to
    // OnControl or Send that is until the end of the full expression, after the call has returned.
    ModuleMsg* Get() { return reinterpret_cast<ModuleMsg*>(bytes.data()); }
};

// States a packet's duration, not its size: 20 ms at 48000 Hz are the 960 frames that kStart names
// directly.
const char kConfig[] =
    "{\"playChannels\":2,\"playCodec\":0,\"playFormat\":1,\"playSamTimes\":20,\"playSamples\":48000,"
    "\"recordChannels\":2,\"recordCodec\":0,\"recordFormat\":1,\"recordSamTimes\":20,\"recordSamples\":48000}";
const char kStart[] =
    "{\"channels\":2,\"codec\":0,\"sampleFmt\":1,\"sampleNum\":960,\"sampleRate\":48000,\"version\":-24159}";
const char kStop[] = "{\"version\":-24159}";

// Collects what the client delivers, and lets a test wait for a count.
class FakePlugin {
public:
    // Copies the header and the stated payload under the lock, as deliveries can come from another
    // thread than the test's. The copy leaves the test independent of the sender's buffer.
    int Deliver(ModuleMsg* msg)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto* p = reinterpret_cast<const unsigned char*>(msg);
        m_msgs.emplace_back(p, p + 24 + msg->length);
        m_cv.notify_all();
        return 0;
    }
    // True once at least n messages are there, including those that came before the call. After 20
    // seconds it gives up and returns false, so a client that sends nothing fails the test instead
    // of hanging it.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_msgs.size() >= n; });
    }
    // Returns a copy, so the caller can read it without holding the lock.
    std::vector<std::vector<unsigned char>> Messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_msgs;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::vector<unsigned char>> m_msgs;
};

TEST(KovHostClient, RecordStartSendsMicrophonePacketsInTheCommandsFormat)
{
    KovHostClientSettings settings;
    settings.outPrefix = TempPrefix("kov_client_test");
    // Declared before the client, so that it outlives the client that holds a pointer to it.
    KovHostStreamCompare ownDecode;
    settings.micCompare = &ownDecode;
    KovHostClient client(settings);
    FakePlugin plugin;
    ASSERT_EQ(0, client.Start([&](ModuleMsg* m) { return plugin.Deliver(m); }));
    client.OnControl(Message(kKovMsgAudioSyncCfg, kConfig).Get());
    client.OnControl(Message(kKovMsgPlayStart, kStart).Get());
    // A stop with no recording running must be harmless. It is still counted, which is why the
    // summary shows two stops for one start.
    client.OnControl(Message(kKovMsgRecordStop, kStop).Get());
    client.OnControl(Message(kKovMsgRecordStart, kStart).Get());
    ASSERT_TRUE(plugin.WaitFor(3));
    client.OnControl(Message(kKovMsgRecordStop, kStop).Get());
    // The client is stopped before anything is counted, so no packet can slip in between copying
    // the messages and reading the summary they are compared with.
    client.Stop();

    const auto msgs = plugin.Messages();
    // A second tone with the client's own parameters. It has to match in frequencies and level, as
    // the payloads are compared byte for byte.
    auto tone = KovHostSource::Tone(48000, 2, settings.micToneHz, settings.micToneHz * 1.5, 0.3);
    // 960 frames of 2 channels are 1920 samples, or 3840 bytes.
    std::vector<int16_t> expected(1920);
    for (size_t i = 0; i < msgs.size(); ++i) {
        const auto& m = msgs[i];
        ModuleMsg h;
        // Copied out because a byte vector's contents should not be read through a struct of
        // another type.
        std::memcpy(&h, m.data(), sizeof h);
        EXPECT_EQ(0, h.reserved0);
        EXPECT_EQ(kKovModuleAudioClient, h.sourceModule);
        EXPECT_EQ(kKovModuleAudioServer, h.targetModule);
        EXPECT_EQ(kKovMsgAudioData, h.type);
        // The 13-byte packet header, then 3840 bytes of samples: 3853 in all.
        ASSERT_EQ(13u + 3840u, h.length);
        KovHostPacketView view;
        ASSERT_EQ(kKovPacketOk, KovHostParsePacket(m.data() + 24, h.length, &view));
        // Microphone packets carry the Play kind too; what marks their direction here is the
        // source and target modules.
        EXPECT_EQ(KovHostPacketKind::Play, view.kind);
        // Codec 0: the payload is the tone itself, packet after packet.
        tone->Fill(i * 960, 960, expected.data());
        EXPECT_EQ(0, std::memcmp(view.codecData, expected.data(), 3840)) << i;
    }
    const auto summary = client.GetSummary();
    EXPECT_EQ((std::vector<int32_t>{kKovMsgAudioSyncCfg, kKovMsgPlayStart, kKovMsgRecordStop, kKovMsgRecordStart,
                                    kKovMsgRecordStop}),
              summary.controls);
    EXPECT_EQ(1u, summary.recordStarts);
    EXPECT_EQ(2u, summary.recordStops);
    EXPECT_EQ(msgs.size(), summary.micPackets);
    EXPECT_EQ(msgs.size() * 960, client.MicFramesSent());
    // The client's own decode of every packet it sent is the recording's reference.
    ASSERT_TRUE(ownDecode.Configured());
    const KovHostCompareResult own = ownDecode.Take();
    EXPECT_EQ(msgs.size() * 960, own.referenceFrames);
    EXPECT_EQ(0u, summary.micReferenceErrors);
    EXPECT_EQ(0u, summary.badControls);
}

TEST(KovHostClient, UnusableControlsAreCountedAndIgnored)
{
    KovHostClientSettings settings;
    settings.outPrefix = TempPrefix("kov_client_bad");
    KovHostClient client(settings);
    // The client is never started here: controls are parsed and counted without it.
    client.OnControl(Message(kKovMsgPlayStart, "{\"version\":-24159}").Get());  // no format
    client.OnControl(Message(kKovMsgRecordStart, "not json").Get());
    // Well-formed JSON with every format field present, but 6 channels are not a usable format.
    client.OnControl(
        Message(
            kKovMsgRecordStart,
            "{\"channels\":6,\"codec\":1,\"sampleFmt\":1,\"sampleNum\":960,\"sampleRate\":48000,\"version\":-24159}")
            .Get());
    Message huge(kKovMsgAudioSyncCfg, kConfig);
    huge.Get()->length = 0xFFFFFFFFu;  // bounded by the payload area; still parses up to the text's zero
    client.OnControl(huge.Get());
    const auto summary = client.GetSummary();
    EXPECT_EQ(3u, summary.badControls);
    EXPECT_EQ(0u, summary.recordStarts);
    // Refused controls stay in the list: three bad ones and the configuration make four.
    EXPECT_EQ(4u, summary.controls.size());
}

// Sends messages straight into a session's write callback, with no plug-in and no playback
// running, and reads the counters from Result.
class KovHostSessionRouting : public ::testing::Test {
protected:
    KovHostSessionRouting()
    {
        KovHostSessionSettings s;
        s.sessionId = 7;
        s.outPrefix = TempPrefix("kov_session_routing");
        s.play = KovHostAudioFormat{0, 1, 2, 48000, 960};
        s.record = s.play;
        s.metricsRoute = KovHostMetricsRoute::On;
        s.seconds = 1.0;
        // m_tone is already set, since member initialisers run before the constructor's body. The
        // session gets a plain pointer, so the tone has to outlive it.
        s.speaker = m_tone.get();
        m_session.reset(new KovHostSession(s));
    }
    ~KovHostSessionRouting() override
    {
        // The session ends first, so that it is done with its metrics file before the file is
        // removed. Removing a file that was never made is no error.
        m_session.reset();
        std::filesystem::remove(TempPrefix("kov_session_routing") + "_metrics_16k.wav");
    }
    // The callback is static and finds its session through the last argument.
    int Send(ModuleMsg* msg) { return KovHostSession::HostWriteMsg(nullptr, msg, 0, m_session.get()); }

    std::unique_ptr<KovHostSource> m_tone = KovHostSource::Tone(48000, 2, 440.0, 660.0, 0.3);
    std::unique_ptr<KovHostSession> m_session;
};

TEST_F(KovHostSessionRouting, MessagesGoWhereTheirTargetModuleSays)
{
    Message query(kKovMsgRtsaQuery);
    query.Get()->targetModule = kKovModuleRtsa;
    // The two payload bytes are room for the answer, which is written into the caller's own
    // buffer. They start as zero, so the ones checked below come from the session.
    query.Get()->length = 2;
    EXPECT_EQ(0, Send(query.Get()));
    EXPECT_EQ(1, query.bytes[24]);  // --metrics-route on: enable
    EXPECT_EQ(1, query.bytes[25]);  // avl

    EXPECT_EQ(0, Send(Message(kKovMsgAudioSyncCfg, kConfig).Get()));

    Message unknown(kKovMsgPlayData);
    unknown.Get()->targetModule = 0x1234;
    EXPECT_EQ(-1, Send(unknown.Get()));
    Message tooLong(kKovMsgPlayData);
    // Only the stated length is one byte over the limit; the buffer keeps its normal size.
    tooLong.Get()->length = kKovMsgPayloadCap + 1;
    EXPECT_EQ(-1, Send(tooLong.Get()));
    EXPECT_EQ(-1, KovHostSession::HostWriteMsg(nullptr, nullptr, 0, m_session.get()));
    Message wrongSource(kKovMsgRecordStop, kStop);
    wrongSource.Get()->sourceModule = 0;
    // A wrong source module does not stop delivery: the stop is accepted and becomes the client's
    // second control.
    EXPECT_EQ(0, Send(wrongSource.Get()));

    const KovHostSessionResult r = m_session->Result();
    EXPECT_EQ(2u, r.unroutable);
    EXPECT_EQ(1u, r.badHeaders);
    EXPECT_EQ(1u, r.metricsQueries);
    EXPECT_EQ(1u, r.metricsOpened);
    ASSERT_EQ(2u, r.client.controls.size());
    EXPECT_EQ(kKovMsgAudioSyncCfg, r.client.controls[0]);
}

TEST_F(KovHostSessionRouting, AudioPacketsAreCountedInStreamOrder)
{
    // Two 0x3607 packets on the metrics route; each takes the next chunk index.
    std::vector<int16_t> mono(320, 100);
    for (int i = 0; i < 2; ++i) {
        Message audio(kKovMsgRtsaPlayData);
        audio.Get()->targetModule = kKovModuleRtsa;
        KovHostWritePacketHeader(audio.bytes.data() + 24, kKovMarkerRs16k);
        std::memcpy(audio.bytes.data() + 24 + 13, mono.data(), 640);
        // The payload is 13 + 640 = 653 bytes. The constructor set the length to 0 for an empty
        // text, so it must be set by hand.
        audio.Get()->length = 13 + 640;
        EXPECT_EQ(0, Send(audio.Get()));
    }
    const KovHostSessionResult r = m_session->Result();
    EXPECT_EQ(2u, r.clock.packets);
    EXPECT_EQ(2u, r.clock.unmatched);  // the speaker never wrote these chunks
    EXPECT_EQ(2u, r.metricsCounts.rsPackets);
    // Two packets of 320 mono samples.
    EXPECT_EQ(640u, r.metricsHeard.frames);
}

}  // namespace

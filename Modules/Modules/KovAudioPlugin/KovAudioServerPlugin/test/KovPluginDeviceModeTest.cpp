// Device mode: the whole process runs on the device library (the mode is
// process-wide and never set back, so these tests have a process of their own).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "DaxWaveHostControl.h"
#include "KovAudioResample.h"
#include "KovAudioServerCfg.h"
#include "KovAuidoServerDevice.h"
#include "KovQuietSession.h"
#include "KovXml.h"

namespace {

// Runs plug-in sessions against a fake host while the process is in device mode, and checks that
// audio passes through the device library and not through the rings. The environment switches the
// mode on once, before the first test, and the fixture then resets the library's counters,
// configuration and policy around each test. Played bytes enter through KovAuidoServerDevicePlay
// and leave as 0x1405 or 0x3607 messages, while microphone packets enter as 0x140A and are read
// back from the library. A configuration has to be set before the session that should use it is
// created.
class DeviceModeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        KovTestUseOwnRingNamespace();
        // The mode has to be set before the load below, because that load is what carries it into
        // g_audioDriverMode. Later sessions find the flag already on.
        KovAuidoServerDeviceSetDriverMode(1);
        KovTestSession first(0);
        ASSERT_EQ(first.loadResult, 0);
        ASSERT_TRUE(g_audioDriverMode);
    }
};

// googletest takes ownership of the environment and runs its SetUp before any test. Registering it
// from a namespace-scope initializer gets it in before RUN_ALL_TESTS.
const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new DeviceModeEnvironment);

// Codec 0 both ways, for byte-exact comparisons.
const AudioSvrCfgInfo kPcmCfg = [] {
    AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
    c.playCodec = 0;
    c.recordCodec = 0;
    return c;
}();

std::vector<char> Pattern(size_t n, int seed)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) {
        // With seed 1 the bytes run 7, 38, 69 and so on; byte 9 is 286, which wraps to 30. Because
        // 31 is odd, 256 consecutive bytes hold each value once, so a shift of a few bytes breaks
        // the comparison.
        v[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
    }
    return v;
}

// The codec output of every message of `type`, joined.
std::vector<char> Joined(const KovFakeHost& host, int32_t type)
{
    std::vector<char> out;
    for (const auto& m : host.MessagesOfType(type)) {
        // Skips the 13-byte packet header, so a payload must hold at least 13 bytes.
        out.insert(out.end(), m.payload.begin() + 13, m.payload.end());
    }
    return out;
}

class DeviceMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops the load and unload that the environment's own session left in the counters; the
        // exact counts in the tests depend on it.
        KovAuidoServerDeviceReset();
        KovAuidoServerDeviceSetCfg(nullptr);
        // Restores the policy, since a test may have withdrawn it.
        KovTestPublishPolicy(1, 1, 1);
    }
    void TearDown() override { KovAuidoServerDeviceSetCfg(nullptr); }
    KovLogCapture log;
};

TEST_F(DeviceMode, SessionNeverTouchesTheRingsOrThePolicy)
{
    // With the policy withdrawn, any attempt to read it would log a failure or a default value.
    // The absence of those lines at the end shows that it was not read.
    KovPolicyPublish(nullptr);
    KovAuidoServerDeviceSetCfg(&kPcmCfg);
    const unsigned long long calls = DaxWaveGetCallCount();
    {
        KovTestSession s(0);
        ASSERT_EQ(s.loadResult, 0);
        EXPECT_EQ(s.Info()->GetPlayObj(), nullptr);
        EXPECT_EQ(s.Info()->GetRecordObj(), nullptr);
        ASSERT_EQ(s.Connect(), 0);
        const std::vector<char> pcm(3840, 1);
        // Filling the packet with 0xA1 also sets its first two bytes, the marker of an ordinary
        // packet. The PCM vector only supplies the body size.
        std::vector<unsigned char> packet(13 + pcm.size(), 0xA1);
        EXPECT_EQ(s.host.Deliver(0x140A, packet.data(), static_cast<uint32_t>(packet.size())), 0);
        ASSERT_EQ(s.Disconnect(), 0);
        EXPECT_EQ(s.Unload(), 0);
    }
    EXPECT_EQ(DaxWaveGetCallCount(), calls);
    KovAuidoServerDeviceCounters c{};
    KovAuidoServerDeviceGetCounters(&c);
    EXPECT_EQ(c.loads, 1u);
    EXPECT_EQ(c.unloads, 1u);
    EXPECT_EQ(c.connects, 1u);
    EXPECT_EQ(c.disconnects, 1u);
    EXPECT_EQ(c.recordDataCalls, 1u);
    EXPECT_FALSE(log.Has("load udo xml failed"));
    for (const auto& text : log.Texts()) {
        EXPECT_EQ(text.find("use def value"), std::string::npos) << text;
    }
}

TEST_F(DeviceMode, ConfigurationComesFromTheDeviceLibrary)
{
    AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
    // The field is a signed byte, so 0xFF appears as -1 both in the JSON and in the log line.
    c.playChannels = static_cast<int8_t>(0xFF);
    c.recordSamples = 16000;
    c.recordSamTimes = 10;
    KovAuidoServerDeviceSetCfg(&c);
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    EXPECT_EQ(0, std::memcmp(&c, &kAudioSvrCfgDefaults, 20));
    ASSERT_EQ(s.Connect(), 0);
    const auto cfgMsgs = s.host.MessagesOfType(0x140B);
    ASSERT_EQ(cfgMsgs.size(), 1u);
    EXPECT_EQ(cfgMsgs[0].Text(),
              "{\"playChannels\":-1,\"playCodec\":1,\"playFormat\":1,\"playSamTimes\":20,\"playSamples\":48000,"
              "\"recordChannels\":2,\"recordCodec\":1,\"recordFormat\":1,\"recordSamTimes\":10,"
              "\"recordSamples\":16000}");
    // The command is sent by hand because the command thread sends no record start in device mode,
    // so exactly one 0x1408 is expected.
    ASSERT_EQ(s.Info()->GetCfg()->SendCmd(&s.host.ctx, 0x1408), 0);
    const auto starts = s.host.MessagesOfType(0x1408);
    ASSERT_EQ(starts.size(), 1u);
    // sampleNum follows from the configured rate and packet time: 16000 samples a second for 10 ms
    // gives 160.
    EXPECT_EQ(starts[0].Text(),
              "{\"channels\":2,\"codec\":1,\"sampleFmt\":1,\"sampleNum\":160,\"sampleRate\":16000,\"version\":-24159}");
    EXPECT_TRUE(log.Has("audio svr init ok, play info : audioEn[1], playEn[1], playCodec[1], playSamples[48000], "
                        "playSamTimes[20], playFormat[1] playChannels[-1]."));
}

TEST_F(DeviceMode, PcmReachesTheClientExactlyAsPlayed)
{
    KovAuidoServerDeviceSetCfg(&kPcmCfg);
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    // Twenty packets of 20 ms: 48000 Hz gives 960 frames, and at 4 bytes a frame that is 3840
    // bytes each.
    const std::vector<char> played = Pattern(20 * 3840, 1);
    ASSERT_EQ(KovAuidoServerDevicePlay(played.data(), static_cast<int>(played.size())),
              static_cast<int>(played.size()));
    ASSERT_TRUE(s.host.WaitForCount(0x1405, 20));
    EXPECT_EQ(Joined(s.host, 0x1405), played);
    for (const auto& m : s.host.MessagesOfType(0x1405)) {
        // 13 header bytes plus 3840 bytes of PCM.
        EXPECT_EQ(m.header.length, 3853u);
    }
}

TEST_F(DeviceMode, MetricsRouteCarriesExactlyWhatTheConverterProduced)
{
    KovAuidoServerDeviceSetCfg(&kPcmCfg);
    KovTestSession s;
    // The answer is set before any PCM is queued, so that all ten packets take the 0x3607 route.
    s.host.SetRtsaAnswer(1, 1);
    ASSERT_EQ(s.Connect(), 0);
    const std::vector<char> played = Pattern(10 * 3840, 2);
    ASSERT_EQ(KovAuidoServerDevicePlay(played.data(), static_cast<int>(played.size())),
              static_cast<int>(played.size()));
    ASSERT_TRUE(s.host.WaitForCount(0x3607, 10));

    const ResampleParam p = {2, 48000, 1, 16000};
    void* reference = nullptr;
    ASSERT_EQ(KovAudioResampleInit(&p, &reference), 0);
    std::vector<char> expected;
    std::vector<char> out(3840);
    // One converter takes the packets in order and in the same 3840-byte pieces as the session,
    // since a resampler may carry state from one call to the next.
    for (size_t off = 0; off < played.size(); off += 3840) {
        // On entry n is the room in the output and on return the bytes produced, so it has to be
        // set again each round. 960 stereo frames at 48 kHz become 320 mono samples at 16 kHz,
        // which is 640 bytes.
        int n = 3840;
        ASSERT_EQ(KovAudioResampleConvert(reference, played.data() + off, 3840, out.data(), &n), 0);
        EXPECT_EQ(n, 640);
        expected.insert(expected.end(), out.begin(), out.begin() + n);
    }
    KovAudioResampleClose(reference);
    EXPECT_EQ(Joined(s.host, 0x3607), expected);
}

TEST_F(DeviceMode, EachReadIsOnePacketWhateverItsSize)
{
    KovAuidoServerDeviceSetCfg(&kPcmCfg);
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    // Nothing has been played yet, so the first read returns 0 bytes: the pass logs that once,
    // sends nothing and ends.
    q.PlayPass();
    EXPECT_EQ(log.Count("audio svr get pcm data failed, datalen[0]"), 1u);
    EXPECT_EQ(q.s.host.Count(), 0u);

    // 8680 bytes are read as 3840, 3840 and 1000. The short last read is sent as it is, without
    // padding, with length 1013.
    const std::vector<char> played = Pattern(3840 * 2 + 1000, 3);
    ASSERT_EQ(KovAuidoServerDevicePlay(played.data(), static_cast<int>(played.size())),
              static_cast<int>(played.size()));
    q.PlayPass();
    const auto msgs = q.s.host.MessagesOfType(0x1405);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[2].header.length, 1013u);
    EXPECT_EQ(Joined(q.s.host, 0x1405), played);
    // One line for each pass: the second pass also goes on reading until a read comes back empty.
    EXPECT_EQ(log.Count("audio svr get pcm data failed, datalen[0]"), 2u);
    for (const auto& line : log.Lines()) {
        if (line.text == "audio svr get pcm data failed, datalen[0]") {
            EXPECT_EQ(line.level, 4);
        }
    }
}

TEST_F(DeviceMode, AnEncoderWhoseInitFailedFailsEveryPacket)
{
    AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
    // Opus has no 44100 Hz mode, so the encoder cannot be initialized, yet the session still
    // becomes ready.
    c.playSamples = 44100;
    KovAuidoServerDeviceSetCfg(&c);
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    // One 20 ms packet at this rate: 882 frames of 4 bytes make 3528 bytes.
    const std::vector<char> played = Pattern(3528, 4);
    KovAuidoServerDevicePlay(played.data(), static_cast<int>(played.size()));
    q.PlayPass();
    EXPECT_EQ(q.s.host.CountOfType(0x1405), 0u);
    bool sawEncodeFailure = false;
    for (const auto& text : log.Texts()) {
        // Matches only the start of the line, which leaves the encoder's own error code open; the
        // sizes are checked separately.
        if (text.rfind("audio svr encode data failed. ret[", 0) == 0) {
            sawEncodeFailure = true;
            EXPECT_NE(text.find("inputSize[3528], outTmpSize[0]."), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(sawEncodeFailure);
}

TEST_F(DeviceMode, MicrophonePcmGoesToTheDeviceLibrary)
{
    KovAuidoServerDeviceSetCfg(&kPcmCfg);
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    const std::vector<char> pcm = Pattern(3840, 5);
    std::vector<unsigned char> packet(13, 0);
    // The marker 0xA1A1 selects the ordinary path, whose PCM is passed on without conversion, so
    // the bytes can be compared directly.
    packet[0] = 0xA1;
    packet[1] = 0xA1;
    packet.insert(packet.end(), pcm.begin(), pcm.end());
    const unsigned long long calls = DaxWaveGetCallCount();
    EXPECT_EQ(s.host.Deliver(0x140A, packet.data(), static_cast<uint32_t>(packet.size())), 0);
    EXPECT_EQ(DaxWaveGetCallCount(), calls);
    // Larger than one packet on purpose: PCM delivered twice would be 7680 bytes, would still fit,
    // and would fail the comparison.
    std::vector<char> got(8000);
    unsigned n = 0;
    KovAuidoServerDeviceTakeRecorded(got.data(), static_cast<unsigned>(got.size()), &n);
    got.resize(n);
    EXPECT_EQ(got, pcm);
}

TEST_F(DeviceMode, CommandThreadSendsNoRecordCommands)
{
    // Counted before the load and compared after the unload, so the whole life of the session is
    // covered.
    const unsigned long long calls = DaxWaveGetCallCount();
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    // Active passes in device mode do nothing that can be seen; give the
    // thread time for two of them and check that nothing came of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(s.host.CountOfType(0x1408), 0u);
    EXPECT_EQ(s.host.CountOfType(0x1407), 1u);  // the connect's own
    EXPECT_EQ(s.Unload(), 0);
    EXPECT_EQ(DaxWaveGetCallCount(), calls);
}

}  // namespace

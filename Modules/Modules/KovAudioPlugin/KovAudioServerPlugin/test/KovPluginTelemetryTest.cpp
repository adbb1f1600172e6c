// The per-session telemetry line: its fields against a session with known
// losses, driven pass by pass, and its interval in a live session, which
// writes lines only while its client is connected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovAudioCodec.h"
#include "KovAudioCodecHostControl.h"
#include "KovLogCapture.h"
#include "KovPacketHarness.h"
#include "KovPluginFixture.h"
#include "KovQuietSession.h"
#include "KovSignal.h"

namespace {

constexpr unsigned kPkt = 3840;
const char kPrefix[] = "audio svr sessionID[";

// A null value removes the variable, so the default applies again. On Windows an empty value
// passed to _putenv_s does the same.
void SetTelemetryMs(const char* value)
{
#if defined(_WIN32)
    _putenv_s("KOV_AUDIO_TELEMETRY_MS", value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv("KOV_AUDIO_TELEMETRY_MS", value, 1);
    } else {
        unsetenv("KOV_AUDIO_TELEMETRY_MS");
    }
#endif
}

std::vector<unsigned char> MicPacket(const char* body, size_t n)
{
    return KovHarnessPacket(0xA1A1, body, n);
}

// The telemetry lines of `sessionId` among `texts`, with their fields by name.
std::vector<std::map<std::string, std::string>> TelemetryOf(const std::vector<std::string>& texts, int32_t sessionId)
{
    // The closing bracket is part of the match, so session 1 does not pick up the lines of session
    // 12.
    const std::string head = kPrefix + std::to_string(sessionId) + "] telemetry ";
    std::vector<std::map<std::string, std::string>> out;
    // Values stay text, so a test can compare "0.000" exactly; names are lower case, digits and
    // underscores only.
    const std::regex field("([a-z0-9_]+)=([-0-9.]+)");
    for (const std::string& t : texts) {
        if (t.compare(0, head.size(), head) != 0) {
            continue;
        }
        std::map<std::string, std::string> fields;
        // The search starts behind the head, so nothing in the prefix can be taken for a field.
        for (std::sregex_iterator it(t.begin() + static_cast<long>(head.size()), t.end(), field), end; it != end;
             ++it) {
            fields[(*it)[1]] = (*it)[2];
        }
        out.push_back(fields);
    }
    return out;
}

// Adds one counter over several lines. The counters restart with each line, so a loss spread over
// two intervals shows up in full only as a sum. A line without the field adds 0.
unsigned long long Sum(const std::vector<std::map<std::string, std::string>>& lines, const std::string& key)
{
    unsigned long long total = 0;
    for (const auto& l : lines) {
        const auto f = l.find(key);
        total += f != l.end() ? std::stoull(f->second) : 0;
    }
    return total;
}

class PluginTelemetry : public KovPluginFixture {
protected:
    void SetUp() override
    {
        KovPluginFixture::SetUp();
        KovAudioCodecSetAdaptive(0, 0, 5);  // the complexity stays 5 whatever the machine's load
    }
    void TearDown() override
    {
        // The environment and the codec's adaptive setting outlive a test, so both are put back
        // here; otherwise the 200 ms interval of the live test would reach the tests after it.
        SetTelemetryMs(nullptr);
        KovAudioCodecSetAdaptive(1, 0, 5);
    }
    // A member of the fixture exists before SetUp and outlives the sessions made in the test
    // bodies, so it also catches what they log while starting and ending.
    KovLogCapture log{3};
};

TEST_F(PluginTelemetry, TheLineCountsRefusedPacketsBadMicrophonePacketsAndRecordCommands)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    const int32_t sid = q.s.host.ctx.sessionId;
    // The first two sends of this type return -1 and later ones succeed. Of the five packets
    // played below, two are therefore refused and three sent, while all five are encoded.
    q.s.host.FailSends(0x1405, -1, 2);
    const std::vector<char> pcm = KovAsBytes(KovSine(48000, 2, 1000.0, 8000.0, 5 * 960));
    ASSERT_EQ(q.s.Play(pcm.data(), 5 * kPkt), 5 * kPkt);
    // Passes are driven by hand until the five packets are read. The limit of 20 turns a stuck
    // reader into a failed assertion instead of a hang.
    for (int i = 0; i < 20 && q.s.PlaybackUnread() > 0; ++i) {
        q.PlayPass();
    }
    ASSERT_EQ(q.s.PlaybackUnread(), 0u);

    // A real encoder makes the good packet from the first 3840 bytes of the sine, so the session's
    // decoder accepts it and mic_decoded can reach 3.
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    ASSERT_EQ(enc->Init(1, 2, 48000, 960), 0);
    std::vector<char> opus(4000);
    int opusLen = 0;
    ASSERT_EQ(enc->Encode(pcm.data(), static_cast<int>(kPkt), opus.data(), 4000, &opusLen), static_cast<int>(kPkt));
    const auto good = MicPacket(opus.data(), static_cast<size_t>(opusLen));
    const char unparsable[] = {0x03, 0x00};  // code 3 with no frames
    const auto bad = MicPacket(unparsable, sizeof unparsable);
    const unsigned char shortPacket[] = {0xA1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(q.s.host.Deliver(0x140A, good.data(), static_cast<uint32_t>(good.size())), 0);
    }
    for (int i = 0; i < 2; ++i) {
        // Even a packet that gets dropped is answered with 0, so the telemetry counters are what
        // tells these cases apart: two fail to decode and two are too short.
        ASSERT_EQ(q.s.host.Deliver(0x140A, bad.data(), static_cast<uint32_t>(bad.size())), 0);
        ASSERT_EQ(q.s.host.Deliver(0x140A, shortPacket, 1), 0);
    }
    // Each change of the capture state gets its own check, so the session sees both the on and the
    // off, and the line shows one start and one stop.
    DaxWaveDeviceSetCapture(q.s.Microphone(), 1);
    q.RecordCheck();
    DaxWaveDeviceSetCapture(q.s.Microphone(), 0);
    q.RecordCheck();

    // Drops what the steps above logged, so the single text expected next can only be the
    // telemetry line.
    log.Clear();
    ASSERT_TRUE(q.Play()->ReportTelemetry(true));
    const auto texts = log.Texts();
    ASSERT_EQ(texts.size(), 1u);
    // The whole line is matched, which fixes the names and order of the fields as well as the
    // counts. Only the times are left open, since they depend on the machine; the three encode
    // times are captured for the checks below.
    const std::regex line(
        "audio svr sessionID\\[" + std::to_string(sid) +
        "\\] telemetry interval_ms=60000 sent=3 refused=2 idle_discard_bytes=0 starve_discard_bytes=0 "
        "worst_gap_ms=[0-9]+\\.[0-9]{3} encodes=5 encode_p50_us=([0-9]+) encode_p99_us=([0-9]+) "
        "encode_max_us=([0-9]+) complexity=5 mic_decoded=3 mic_drop_policy=0 mic_drop_length=2 mic_drop_decode=2 "
        "mic_drop_frames=0 mic_drop_convert=0 record_starts=1 record_stops=1");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[0], m, line)) << texts[0];
    const unsigned long p50 = std::stoul(m[1]);
    const unsigned long p99 = std::stoul(m[2]);
    const unsigned long max = std::stoul(m[3]);
    EXPECT_GT(p50, 0u);
    EXPECT_LE(p50, p99);
    EXPECT_EQ(p99, max) << "of five encodes the 99th percentile is the longest";
    EXPECT_EQ(log.Lines()[0].level, 3);

    // The next interval starts from zero.
    log.Clear();
    ASSERT_TRUE(q.Play()->ReportTelemetry(true));
    const auto next = TelemetryOf(log.Texts(), sid);
    ASSERT_EQ(next.size(), 1u);
    // at() throws for a missing name, so a field that is left out fails the test instead of
    // passing as zero.
    for (const char* key : {"sent", "refused", "encodes", "mic_decoded", "mic_drop_length", "mic_drop_decode",
                            "record_starts", "record_stops", "encode_p50_us", "encode_max_us"}) {
        EXPECT_EQ(next[0].at(key), "0") << key;
    }
    EXPECT_EQ(next[0].at("worst_gap_ms"), "0.000");

    ASSERT_EQ(q.s.Disconnect(), 0);
    EXPECT_FALSE(q.Play()->ReportTelemetry(true)) << "no line without a client";
}

TEST_F(PluginTelemetry, MicrophonePacketsThePolicyKeepsOutCountAsPolicyDrops)
{
    // Published before the session exists, so the session is under this policy from its first
    // packet.
    KovTestPublishPolicy(1, 0, 0);
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    const int32_t sid = q.s.host.ctx.sessionId;
    // The same body counts as a decode drop in the test above. Here it must count as a policy drop
    // only, which shows that the policy is asked before the decoder runs.
    const char unparsable[] = {0x03, 0x00};
    const auto packet = MicPacket(unparsable, sizeof unparsable);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(q.s.host.Deliver(0x140A, packet.data(), static_cast<uint32_t>(packet.size())), 0);
    }
    ASSERT_TRUE(q.Play()->ReportTelemetry(true));
    const auto lines = TelemetryOf(log.Texts(), sid);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("mic_drop_policy"), "4");
    EXPECT_EQ(lines[0].at("mic_drop_decode"), "0");
    EXPECT_EQ(lines[0].at("mic_decoded"), "0");
}

TEST_F(PluginTelemetry, TheStarvationRuleCountsTheBytesItDiscards)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    const int32_t sid = q.s.host.ctx.sessionId;
    // 1000 bytes are less than one packet of 3840, so no pass can encode them and they wait until
    // the starvation rule throws them away.
    const std::vector<char> partial(1000, 1);
    ASSERT_EQ(q.s.Play(partial.data(), 1000), 1000u);
    for (int i = 0; i < 2000; ++i) {
        q.PlayPass();
    }
    ASSERT_EQ(q.s.PlaybackUnread(), 0u);
    ASSERT_TRUE(q.Play()->ReportTelemetry(true));
    const auto lines = TelemetryOf(log.Texts(), sid);
    ASSERT_EQ(lines.size(), 1u);
    // The two discard counters are kept apart: all 1000 bytes belong to the starvation rule and
    // none to the idle drop.
    EXPECT_EQ(lines[0].at("starve_discard_bytes"), "1000");
    EXPECT_EQ(lines[0].at("idle_discard_bytes"), "0");
    EXPECT_EQ(lines[0].at("encodes"), "0");
}

// A live session with playback switched off by the policy: its play thread
// stays idle and drops what is played, and counts it while connected.
TEST_F(PluginTelemetry, ALiveSessionReportsEachIntervalOnlyWhileConnected)
{
    // Set before the session is created, so that its play thread works with the short interval.
    SetTelemetryMs("200");
    KovTestPublishPolicy(1, 0, 1);
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    const int32_t sid = s.host.ctx.sessionId;
    KovAudioSvrPlayThread* play = s.Info()->GetPlay();
    // Not connected: idle sleeps, no line.
    ASSERT_TRUE(s.host.WaitFor([&] { return play->GetIdleSleepCount() >= 4; }));
    EXPECT_TRUE(TelemetryOf(log.Texts(), sid).empty());

    ASSERT_EQ(s.Connect(), 0);
    const std::vector<char> pcm(3 * kPkt, 5);
    ASSERT_EQ(s.Play(pcm.data(), 3 * kPkt), 3 * kPkt);
    // The thread may drop the 11520 bytes in more than one pass, so they can be spread over
    // several lines and are summed. Waiting for three lines also shows that the report repeats.
    ASSERT_TRUE(s.host.WaitFor([&] {
        const auto lines = TelemetryOf(log.Texts(), sid);
        return lines.size() >= 3 && Sum(lines, "idle_discard_bytes") == 3 * kPkt;
    }));
    const auto lines = TelemetryOf(log.Texts(), sid);
    for (const auto& l : lines) {
        EXPECT_EQ(l.at("interval_ms"), "200");
        // Playback is off, so the bytes are counted as discarded and nothing goes to the host.
        EXPECT_EQ(l.at("sent"), "0");
        EXPECT_EQ(l.at("complexity"), "5");
    }

    ASSERT_EQ(s.Disconnect(), 0);
    // Counted after the disconnect, yet a pass that saw the client still connected may write one
    // more line; hence the allowance of one below.
    const size_t atDisconnect = TelemetryOf(log.Texts(), sid).size();
    const uint32_t sleeps = play->GetIdleSleepCount();
    ASSERT_TRUE(s.host.WaitFor([&] { return play->GetIdleSleepCount() >= sleeps + 6; }));
    EXPECT_LE(TelemetryOf(log.Texts(), sid).size(), atDisconnect + 1) << "at most the pass already under way";
    // A second baseline, taken once such a late line must be out. From here the count has to stay
    // exactly equal over another four sleeps, about two intervals.
    const size_t settled = TelemetryOf(log.Texts(), sid).size();
    const uint32_t later = play->GetIdleSleepCount();
    ASSERT_TRUE(s.host.WaitFor([&] { return play->GetIdleSleepCount() >= later + 4; }));
    EXPECT_EQ(TelemetryOf(log.Texts(), sid).size(), settled);
}

}  // namespace

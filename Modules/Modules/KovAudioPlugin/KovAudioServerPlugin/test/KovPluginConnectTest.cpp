// Connect, disconnect, logout, configuration and commands, in ring mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DaxWaveMapping.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerPlay.h"
#include "KovAudioServerRecord.h"
#include "KovLogCapture.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"
#include "KovXml.h"

namespace {

// The JSON texts are compared byte for byte, so key order, the absence of spaces and number
// formatting are all part of what the client receives. A change to any of them must be made here
// and in the lengths checked below.
const char kCfgText[] =
    "{\"playChannels\":2,\"playCodec\":1,\"playFormat\":1,\"playSamTimes\":20,\"playSamples\":48000,"
    "\"recordChannels\":2,\"recordCodec\":1,\"recordFormat\":1,\"recordSamTimes\":20,\"recordSamples\":48000}";
// Both start commands tested here, 0x1403 and 0x1408, carry this text. The sampleNum follows from
// the other values: 48000 samples a second for 20 ms give 960.
const char kStartText[] =
    "{\"channels\":2,\"codec\":1,\"sampleFmt\":1,\"sampleNum\":960,\"sampleRate\":48000,\"version\":-24159}";
const char kStopText[] = "{\"version\":-24159}";
// Matched against whole log lines, including the missing comma between playFormat and
// playChannels.
const char kPlaySummary[] =
    "audio svr init ok, play info : audioEn[1], playEn[1], playCodec[1], playSamples[48000], playSamTimes[20], "
    "playFormat[1] playChannels[2].";
const char kRecordSummary[] =
    "record info : recordEn[1], recordCodec[1], recordSamples[48000], recordSamTimes[20], recordFormat[1], "
    "recordChannels[2].";

// The header words and payload area of a JSON message as the host received it.
void ExpectJsonMessage(const KovCapturedMsg& m, int32_t type, const std::string& text)
{
    EXPECT_EQ(m.header.reserved0, 0);
    EXPECT_EQ(m.header.sourceModule, 0x140A);
    EXPECT_EQ(m.header.reserved2, 0);
    EXPECT_EQ(m.header.targetModule, 0x140B);
    EXPECT_EQ(m.header.type, type);
    // The length counts the text without a terminating zero, so the stop text has length 18.
    EXPECT_EQ(m.header.length, text.size());
    EXPECT_EQ(m.Text(), text);
    // The payload area has the same size whatever the text length. This check is fatal because the
    // loop below walks the whole area.
    ASSERT_EQ(m.area.size(), 25676u);
    // Starting at text.size() also covers the byte right behind the text, so a reader that expects
    // a terminated string finds its zero there.
    for (size_t i = text.size(); i < m.area.size(); ++i) {
        ASSERT_EQ(m.area[i], 0) << "payload byte " << i << " of type " << type;
    }
}

class PluginConnect : public KovPluginFixture {};

TEST_F(PluginConnect, SendsConfigurationPlayStartAndRecordStopByteForByte)
{
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    ASSERT_EQ(s.Connect(), 0);

    const auto msgs = s.host.Messages();
    // Only a lower bound, since the worker threads are running and may add messages of their own.
    // The logout test, where they have ended, demands exactly three.
    ASSERT_GE(msgs.size(), 3u);
    ExpectJsonMessage(msgs[0], 0x140B, kCfgText);
    ExpectJsonMessage(msgs[1], 0x1403, kStartText);
    ExpectJsonMessage(msgs[2], 0x1407, kStopText);
    EXPECT_EQ(msgs[0].header.length, 179u);
    EXPECT_EQ(msgs[1].header.length, 90u);
    EXPECT_EQ(msgs[2].header.length, 18u);
    EXPECT_EQ(s.Data()->connected, 1);
    // sessionEvent holds the type of the last session message delivered: 0x81 for connect, 0x82
    // for disconnect, 0x83 for logout.
    EXPECT_EQ(s.Data()->sessionEvent, 0x81u);
    EXPECT_TRUE(log.Has("audio svr send cmd to client. msg->type=0x1403, lengh[90]"));
    EXPECT_TRUE(log.Has("audio svr send cmd to client. msg->type=0x1407, lengh[18]"));
}

TEST_F(PluginConnect, RecordStopHeaderBytesOnTheWire)
{
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    const auto stops = s.host.MessagesOfType(0x1407);
    ASSERT_EQ(stops.size(), 1u);
    unsigned char header[24];
    std::memcpy(header, &stops[0].header, sizeof header);
    // Six 32-bit words, low byte first: zero, source 0x140A as 0A 14 00 00, zero, target 0x140B,
    // type 0x1407, and length 0x12, which is the 18 bytes of the stop text. Reordering or resizing
    // a header field breaks this comparison even where the checks by field name still pass.
    const unsigned char expected[24] = {0,    0,    0, 0, 0x0A, 0x14, 0, 0, 0,    0, 0, 0,
                                        0x0B, 0x14, 0, 0, 0x07, 0x14, 0, 0, 0x12, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(header, expected, sizeof header));
    EXPECT_EQ(stops[0].area[18], 0);
}

// The connect is made while the play thread is in its idle loop (two idle
// sleeps begun since the disconnect), and the thread reports its sleep ended
// by the wake. A connect that lands in the moment between two sleeps finds
// the thread awake and needs no wake; such a round is tried again.
TEST_F(PluginConnect, AConnectEndsThePlayThreadsIdleSleep)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    KovAudioSvrPlayThread* play = s.Info()->GetPlay();
    const std::vector<char> pcm(3840, 3);
    bool woken = false;
    // One round with a wake is enough, so the loop ends at the first. Three rounds allow for
    // connects that find the thread awake.
    for (int round = 0; round < 3 && !woken; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(s.Disconnect(), 0);
        const uint32_t begun = play->GetIdleSleepCount();
        // With a count of 4 after the disconnect this waits for 6. The sixth sleep can begin only
        // once the fifth is over, so the thread has gone round its idle loop with the client away.
        ASSERT_TRUE(s.host.WaitFor([&] { return play->GetIdleSleepCount() >= begun + 2; }));
        const uint32_t wakes = play->GetIdleWakeCount();
        // Clears data messages of an earlier round, which would otherwise satisfy the wait for
        // 0x1405 below at once.
        s.host.Clear();
        ASSERT_EQ(s.Connect(), 0);
        ASSERT_EQ(s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), pcm.size());
        // A data message shows that the play thread has left its idle loop, so the wake count is
        // read after the sleep in question has ended.
        ASSERT_TRUE(s.host.WaitForCount(0x1405, 1));
        EXPECT_LE(play->GetIdleWakeCount(), wakes + 1);
        woken = play->GetIdleWakeCount() == wakes + 1;
    }
    EXPECT_TRUE(woken);
}

// While the client stays away, nothing wakes the idle sleep.
TEST_F(PluginConnect, WithoutAConnectNoIdleSleepIsWoken)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    KovAudioSvrPlayThread* play = s.Info()->GetPlay();
    ASSERT_TRUE(s.host.WaitFor([&] { return play->GetIdleSleepCount() >= 3; }));
    ASSERT_EQ(s.Disconnect(), 0);
    ASSERT_TRUE(s.host.WaitFor([&] { return play->GetIdleSleepCount() >= 5; }));
    // The count stays zero across the load, the idle time and the disconnect, so a disconnect must
    // not wake the thread either.
    EXPECT_EQ(play->GetIdleWakeCount(), 0u);
}

TEST_F(PluginConnect, TwoConnectsEachSendTheirThreeMessages)
{
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    // No disconnect comes between the two, so a connect on a session already connected must send
    // its full set again.
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_EQ(s.host.CountOfType(0x140B), 2u);
    EXPECT_EQ(s.host.CountOfType(0x1403), 2u);
    EXPECT_EQ(s.host.CountOfType(0x1407), 2u);
}

TEST_F(PluginConnect, SummaryLinesWithTheDefaults)
{
    // The capture has to exist before the session, because the first pair of summary lines is
    // written during the load. The connect then reloads and prints the second pair.
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    EXPECT_EQ(log.Count(kPlaySummary), 1u);
    EXPECT_EQ(log.Count(kRecordSummary), 1u);
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_EQ(log.Count(kPlaySummary), 2u);
    EXPECT_EQ(log.Count(kRecordSummary), 2u);
    for (const auto& line : log.Lines()) {
        if (line.text == kPlaySummary || line.text == kRecordSummary) {
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.function, "KovAudioSvrCfg::PrintAudioCfg");
        }
    }
}

TEST_F(PluginConnect, MissingKeysUseDefaultsInOrder)
{
    KovPolicyPublish("<Policy><Other>3</Other></Policy>");
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    const int a = log.IndexOf("error : audio svr get AudioEnable xml failed. use def value. audioEn[1]");
    const int p = log.IndexOf("error : audio svr get AudioPlayEnable xml failed. use def value. playEn[1]");
    const int r = log.IndexOf("error : audio svr get AudioRecordEnable xml failed. use def value. recordEn[1]");
    // The chain checks presence as well as order: a line that is missing gives a negative index
    // and fails its comparison.
    ASSERT_GE(a, 0);
    EXPECT_GT(p, a);
    EXPECT_GT(r, p);
    const AudioSvrCfgInfo info = s.Info()->GetCfg()->GetInfo();
    EXPECT_EQ(info.audioEn, 1);
    EXPECT_EQ(info.playEn, 1);
    EXPECT_EQ(info.recordEn, 1);
}

TEST_F(PluginConnect, PolicyValuesAreTakenAsTheyArrive)
{
    KovTestPublishPolicy(7, 0, 1);
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    AudioSvrCfgInfo info = s.Info()->GetCfg()->GetInfo();
    // Any number is kept as it is: 7 is not reduced to 1.
    EXPECT_EQ(info.audioEn, 7);
    EXPECT_EQ(info.playEn, 0);
    EXPECT_EQ(info.recordEn, 1);
    // The ten format fields keep their defaults in ring mode.
    info.audioEn = 1;
    info.playEn = 1;
    // With the two changed switches set back to 1, the whole structure must equal the defaults,
    // which checks the format fields in one comparison.
    EXPECT_EQ(0, std::memcmp(&info, &kAudioSvrCfgDefaults, sizeof info));
}

TEST_F(PluginConnect, UnloadablePolicyAtReloadKeepsThePreviousSwitches)
{
    // The two zeros differ from the default of 1, so values kept from before can be told from a
    // fall back to the defaults.
    KovTestPublishPolicy(1, 0, 0);
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    KovPolicyPublish(nullptr);
    log.Clear();
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_TRUE(log.Has("load udo xml failed"));
    const AudioSvrCfgInfo info = s.Info()->GetCfg()->GetInfo();
    EXPECT_EQ(info.playEn, 0);
    EXPECT_EQ(info.recordEn, 0);
    EXPECT_EQ(s.Info()->GetCfg()->Reload(), 0);
    // The log was cleared after the load, so the two lines come from the connect and from the
    // direct Reload, which returns 0 although no policy could be loaded.
    EXPECT_EQ(log.Count("audio svr init ok, play info : audioEn[1], playEn[0], playCodec[1], playSamples[48000], "
                        "playSamTimes[20], playFormat[1] playChannels[2]."),
              2u);
    EXPECT_EQ(log.Count("record info : recordEn[0], recordCodec[1], recordSamples[48000], recordSamTimes[20], "
                        "recordFormat[1], recordChannels[2]."),
              2u);
}

TEST_F(PluginConnect, InvalidCommandTypeIsRefusedWithoutASend)
{
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    EXPECT_EQ(s.Info()->GetCfg()->SendCmd(&s.host.ctx, 0x1404), -9998);
    // The refused type is logged in decimal: 0x1404 is 5124.
    EXPECT_TRUE(log.Has("error : input Cmd args[5124] is invalid cmdType!"));
    EXPECT_EQ(s.host.Count(), 0u);
    EXPECT_EQ(s.Info()->GetCfg()->CheckType(-5), -9998);
    EXPECT_TRUE(log.Has("error : input Cmd args[-5] is invalid cmdType!"));
}

TEST_F(PluginConnect, PlayStopIsAcceptedAndCarriesTheVersionOnly)
{
    KovTestSession s;
    ASSERT_EQ(s.Info()->GetCfg()->SendCmd(&s.host.ctx, 0x1402), 0);
    const auto msgs = s.host.MessagesOfType(0x1402);
    ASSERT_EQ(msgs.size(), 1u);
    ExpectJsonMessage(msgs[0], 0x1402, kStopText);
}

TEST_F(PluginConnect, HostFailuresAreLoggedAndDoNotStopTheConnect)
{
    KovLogCapture log;
    KovTestSession s;
    s.host.FailSends(0x140B, -5);
    s.host.FailSends(0x1403, -7);
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_TRUE(log.Has("error : audio svr send cfg KovWriteMsg error! rc[-5]"));
    EXPECT_TRUE(log.Has("error : audio svr send cmd KovWriteMsg error! rc[-7]"));
    // Both earlier sends failed, yet the record stop still goes out and the session counts as
    // connected.
    EXPECT_EQ(s.host.CountOfType(0x1407), 1u);
    EXPECT_EQ(s.Data()->connected, 1);
    EXPECT_EQ(s.Data()->sessionEvent, 0x81u);

    KovAudioSvrCfg* cfg = s.Info()->GetCfg();
    // Called directly, a failed send returns -10000; the host's own code, here -5 or -7, appears
    // only in the log. A null context gives the same result, so the log line tells the cases
    // apart.
    EXPECT_EQ(cfg->SendCfg(&s.host.ctx), -10000);
    EXPECT_EQ(cfg->SendCmd(&s.host.ctx, 0x1403), -10000);
    EXPECT_EQ(cfg->SendCfg(nullptr), -10000);
    EXPECT_TRUE(log.Has("input is null."));
}

TEST_F(PluginConnect, PositiveHostResultCountsAsSuccess)
{
    KovTestSession s;
    s.host.SetSuccessResult(3);
    KovAudioSvrCfg* cfg = s.Info()->GetCfg();
    // The host's 3 is not passed on: success is reported as 0.
    EXPECT_EQ(cfg->SendCfg(&s.host.ctx), 0);
    EXPECT_EQ(cfg->SendCmd(&s.host.ctx, 0x1408), 0);
    const auto starts = s.host.MessagesOfType(0x1408);
    ASSERT_EQ(starts.size(), 1u);
    ExpectJsonMessage(starts[0], 0x1408, kStartText);
}

TEST_F(PluginConnect, DisconnectWithoutConnectResetsTheRings)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    const std::vector<char> pcm(1000, 5);
    unsigned written = 0;
    DaxWaveAppMappingWrite(s.Info()->GetRecordObj(), pcm.data(), 1000, &written);
    // Proves that the recording ring held data, so the zero checked after the disconnect is the
    // work of the reset.
    ASSERT_EQ(written, 1000u);
    EXPECT_EQ(s.Disconnect(), 0);
    EXPECT_EQ(s.Data()->connected, 0);
    EXPECT_EQ(s.Data()->sessionEvent, 0x82u);
    EXPECT_EQ(s.RecordUnread(), 0u);
    EXPECT_EQ(s.host.Count(), 0u);
}

TEST_F(PluginConnect, ConnectAndDisconnectResetTheStatusPair)
{
    KovTestSession s;
    KovAudioSvrRecordThread* record = s.Info()->GetRecord();
    for (int type : {0x81, 0x82}) {
        // Set again for each event, so that connect and disconnect must each clear the pair. The
        // 9s below show that GetRecordCmd really writes both outputs.
        record->SetRecordCmd(1, 2);
        ASSERT_EQ(s.host.Deliver(type), 0);
        unsigned cmd = 9;
        unsigned backup = 9;
        record->GetRecordCmd(&cmd, &backup);
        EXPECT_EQ(cmd, 0u) << type;
        EXPECT_EQ(backup, 0u) << type;
    }
}

TEST_F(PluginConnect, LogoutEndsBothWorkersAndALaterConnectStillSends)
{
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    ASSERT_EQ(s.Logout(), 0);
    EXPECT_EQ(s.Data()->sessionEvent, 0x83u);
    // Logout ends the workers but leaves the connected flag set; in these tests it is the
    // disconnect that leaves it at 0.
    EXPECT_EQ(s.Data()->connected, 1);
    // Waits for the line, as the thread may still be finishing when Logout returns.
    EXPECT_TRUE(log.WaitFor("audio svr play thread over."));
    EXPECT_TRUE(log.WaitFor("audio svr cmd thread exit"));

    s.host.Clear();
    ASSERT_EQ(s.Connect(), 0);
    const auto msgs = s.host.Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].header.type, 0x140B);
    EXPECT_EQ(msgs[1].header.type, 0x1403);
    EXPECT_EQ(msgs[2].header.type, 0x1407);
    EXPECT_EQ(s.Unload(), 0);
    // The unload after a logout must not report the end of the play thread a second time.
    EXPECT_EQ(log.Count("audio svr play thread over."), 1u);
}

TEST_F(PluginConnect, UnloadWhileConnectedJoinsTheWorkers)
{
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_EQ(s.Unload(), 0);
    // Checked without waiting, unlike after a logout: Unload has joined the threads, so their last
    // lines must already be there.
    EXPECT_TRUE(log.Has("audio svr play thread over."));
    EXPECT_TRUE(log.Has("audio svr cmd thread exit"));
}

TEST_F(PluginConnect, IncomingConfigurationPrintsOneLine)
{
    KovTestSession s;
    // This line goes to standard output and not to the log, and is compared whole, with the number
    // in brackets and the line end.
    testing::internal::CaptureStdout();
    const int rc = s.host.Deliver(0x140B);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "[AudioSyncCfg:138]msg->type=0x140b\n");
    // The plug-in sends this same type itself at connect, but must not answer one that comes in.
    EXPECT_EQ(s.host.Count(), 0u);
}

}  // namespace

// Faults from the host and the platform libraries, in ring mode: a send that
// fails at each kind of message, creations that fail at load, an unreadable
// policy. Each leaves the session as documented, logs its line, and the
// session goes on working once the fault is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovAudioCodec.h"
#include "KovAudioResample.h"
#include "KovAudioServerCfg.h"
#include "KovPluginFixture.h"
#include "KovQuietSession.h"
#include "KovSignal.h"
#include "KovXml.h"

namespace {

constexpr unsigned kPkt = 3840;

class PluginFault : public KovPluginFixture {
protected:
    void TearDown() override
    {
        KovAudioCodecFailNextCreates(0, 0);
        KovAudioResampleFailNextInits(0);
        DaxWaveSetOpenFailure(nullptr);
        KovTestPublishPolicy(1, 1, 1);
    }
    static std::vector<char> Packets(unsigned n)
    {
        return KovAsBytes(KovSine(48000, 2, 1000.0, 8000.0, static_cast<int>(n * kPkt / 4)));
    }
    static std::string Sid(KovTestSession& s) { return std::to_string(s.host.ctx.sessionId); }

    KovLogCapture log;
};

std::vector<int32_t> Types(const std::vector<KovCapturedMsg>& msgs)
{
    std::vector<int32_t> out;
    for (const auto& m : msgs) {
        out.push_back(m.header.type);
    }
    return out;
}

// The three sends of a connect, each failing alone and all at once: the host
// is still offered all three in order, each failure has its line, and the
// connect still ends connected.
TEST_F(PluginFault, ConnectSendsFailingEachAloneOrAllTogether)
{
    struct Case {
        std::vector<int32_t> failing;
        std::vector<std::string> lines;
    } cases[] = {
        {{0x140B}, {"error : audio svr send cfg KovWriteMsg error! rc[-2]"}},
        {{0x1403}, {"error : audio svr send cmd KovWriteMsg error! rc[-2]"}},
        {{0x1407}, {"error : audio svr send cmd KovWriteMsg error! rc[-2]"}},
        {{0x140B, 0x1403, 0x1407},
         {"error : audio svr send cfg KovWriteMsg error! rc[-2]",
          "error : audio svr send cmd KovWriteMsg error! rc[-2]",
          "error : audio svr send cmd KovWriteMsg error! rc[-2]"}},
    };
    for (const Case& c : cases) {
        KovTestSession s;
        ASSERT_EQ(s.loadResult, 0);
        for (int32_t type : c.failing) {
            s.host.FailSends(type, -2);
        }
        log.Clear();
        EXPECT_EQ(s.Connect(), 0);
        const std::vector<int32_t> offered = Types(s.host.Messages());
        ASSERT_GE(offered.size(), 3u);
        EXPECT_EQ(std::vector<int32_t>(offered.begin(), offered.begin() + 3),
                  (std::vector<int32_t>{0x140B, 0x1403, 0x1407}));
        EXPECT_EQ(s.Data()->connected, 1);
        EXPECT_EQ(s.Data()->sessionEvent, 0x81u);
        size_t failureLines = 0;
        for (const auto& line : log.Lines()) {
            if (line.text.rfind("error : audio svr send c", 0) == 0) {
                ++failureLines;
                EXPECT_EQ(line.level, 1);
            }
        }
        EXPECT_EQ(failureLines, c.lines.size());
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log.Has(line)) << line;
        }
        // Both commands announced themselves before they were offered.
        EXPECT_TRUE(log.Has("audio svr send cmd to client. msg->type=0x1403, lengh[90]"));
        EXPECT_TRUE(log.Has("audio svr send cmd to client. msg->type=0x1407, lengh[18]"));
    }
}

TEST_F(PluginFault, PlayStopCommandFailing)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    s.host.FailSends(0x1402, -4, 1);
    KovAudioSvrCfg* cfg = s.Info()->GetCfg();
    EXPECT_EQ(cfg->SendCmd(&s.host.ctx, 0x1402), -10000);
    EXPECT_TRUE(log.Has("error : audio svr send cmd KovWriteMsg error! rc[-4]"));
    EXPECT_EQ(cfg->SendCmd(&s.host.ctx, 0x1402), 0);
    EXPECT_EQ(s.host.CountOfType(0x1402), 2u);
    EXPECT_EQ(s.Data()->connected, 0);
    EXPECT_EQ(s.Data()->sessionEvent, 0u);
}

// A record stop of the recording switch (the application closed the device)
// that the host refuses: the pair goes back to (0, 0), so the next check
// reports the change again.
TEST_F(PluginFault, RecordStopOfTheSwitchFailing)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    q.Record()->SetRecordCmd(1, 1);
    DaxWaveAppMappingSetWaveStatus(q.s.Info()->GetRecordObj(), 0);
    q.s.host.FailSends(0x1407, -5, 1);
    q.RecordCheck();
    EXPECT_TRUE(log.Has("ERROR:[iSessionID=" + Sid(q.s) + "]Send:RecordCmd=0,ret=-10000,SessionStatus=129"));
    EXPECT_TRUE(log.Has("error : audio svr send cmd KovWriteMsg error! rc[-5]"));
    unsigned cmd = 9;
    unsigned backup = 9;
    q.Record()->GetRecordCmd(&cmd, &backup);
    EXPECT_EQ(cmd, 0u);
    EXPECT_EQ(backup, 0u);
    q.Record()->SetRecordCmd(1, 1);
    q.RecordCheck();
    EXPECT_EQ(q.s.host.CountOfType(0x1407), 2u);
}

// Metrics-route audio that the host refuses ends the pass after that packet,
// whose PCM is gone; the next pass sends the rest.
TEST_F(PluginFault, MetricsAudioFailing)
{
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    q.s.host.SetRtsaAnswer(1, 1);
    q.s.host.FailSends(0x3607, -6, 1);
    const std::vector<char> pcm = Packets(3);
    ASSERT_EQ(q.s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), 3 * kPkt);
    q.PlayPass();
    EXPECT_EQ(q.s.host.CountOfType(0x3607), 1u);
    EXPECT_EQ(q.s.PlaybackUnread(), 2 * kPkt);
    EXPECT_TRUE(log.Has("error : audio svr send play data KovWriteMsg error! rc[-6]"));
    q.PlayPass();
    EXPECT_EQ(q.s.host.CountOfType(0x3607), 3u);
    EXPECT_EQ(q.s.PlaybackUnread(), 0u);
}

// Every send of a live session refused for a while: connect, route queries,
// playback and the record start all fail, nothing stops, and once the host
// accepts again playback flows and the record start goes out.
TEST_F(PluginFault, LiveSessionRecoversWhenTheHostAcceptsAgain)
{
    const int32_t kinds[] = {0x140B, 0x1403, 0x1407, 0x1408, 0x3603, 0x1405};
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    for (int32_t type : kinds) {
        s.host.FailSends(type, -1);
    }
    ASSERT_EQ(s.Connect(), 0);
    const std::vector<char> pcm = Packets(5);
    ASSERT_EQ(s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), 5 * kPkt);
    DaxWaveDeviceSetCapture(s.Microphone(), 1);
    ASSERT_TRUE(s.host.WaitForCount(0x1405, 5));
    ASSERT_TRUE(log.WaitFor("ERROR:[iSessionID=" + Sid(s) + "]Send:RecordCmd=0,ret=-10000,SessionStatus=129"));
    EXPECT_TRUE(log.Has("error : audio svr send play data KovWriteMsg error! rc[-1]"));
    EXPECT_EQ(s.Data()->connected, 1);
    EXPECT_EQ(s.Data()->sessionEvent, 0x81u);

    for (int32_t type : kinds) {
        s.host.FailSends(type, 0, 0);
    }
    s.host.Clear();
    ASSERT_EQ(s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), 5 * kPkt);
    EXPECT_TRUE(s.host.WaitForCount(0x1405, 5));
    // A refused record start puts the pair back to (0, 0); (1, 1) shows that
    // one went out and a later check found nothing new.
    KovAudioSvrRecordThread* record = s.Info()->GetRecord();
    EXPECT_TRUE(s.host.WaitFor([&] {
        unsigned cmd = 0;
        unsigned backup = 0;
        record->GetRecordCmd(&cmd, &backup);
        return cmd == 1 && backup == 1;
    }));
    EXPECT_EQ(s.Unload(), 0);
}

// A load whose ring open failed leaves the context as before, so that the
// host can load it again once the rings can be opened.
TEST_F(PluginFault, LoadAfterAFailedRingOpenSucceeds)
{
    DaxWaveSetOpenFailure("MixerPlayDevice");
    KovTestSession s;
    ASSERT_EQ(s.loadResult, -10000);
    EXPECT_EQ(s.host.ctx.moduleData, nullptr);
    DaxWaveSetOpenFailure(nullptr);
    ASSERT_EQ(s.Load(), 0);
    ASSERT_EQ(s.Connect(), 0);
    const std::vector<char> pcm = Packets(2);
    ASSERT_EQ(s.Play(pcm.data(), static_cast<unsigned>(pcm.size())), 2 * kPkt);
    EXPECT_TRUE(s.host.WaitForCount(0x1405, 2));
}

// Codec and converter creations failing at load never fail the load: each
// logs its line, the session connects and unloads, and only the paths that
// need the missing object fail.
TEST_F(PluginFault, CreationFailuresAtLoadNeverFailTheLoad)
{
    struct Case {
        int encoders;
        int decoders;
        int resamplers;
        std::vector<std::string> lines;
        bool ordinaryPlays;  // an ordinary-route packet still reaches the host
    } cases[] = {
        {1, 0, 0, {"audio svr play thread new failed."}, false},
        {0, 1, 0, {}, true},
        {0, 0, 1, {"KovAudioResampleInit failed"}, true},
        {0, 0, 2, {"KovAudioResampleInit failed"}, true},
    };
    for (const Case& c : cases) {
        log.Clear();
        KovAudioCodecFailNextCreates(c.encoders, c.decoders);
        KovAudioResampleFailNextInits(c.resamplers);
        KovTestSession s;
        KovAudioCodecFailNextCreates(0, 0);
        KovAudioResampleFailNextInits(0);
        ASSERT_EQ(s.loadResult, 0);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log.Has(line)) << line;
        }
        EXPECT_EQ(log.Count("KovAudioResampleInit failed"), static_cast<size_t>(c.resamplers));
        ASSERT_EQ(s.Connect(), 0);
        const std::vector<char> pcm = Packets(1);
        ASSERT_EQ(s.Play(pcm.data(), kPkt), kPkt);
        ASSERT_TRUE(s.host.WaitFor([&] { return s.PlaybackUnread() == 0; }));
        if (c.ordinaryPlays) {
            EXPECT_TRUE(s.host.WaitForCount(0x1405, 1));
        } else {
            EXPECT_TRUE(log.WaitFor("audio svr encoder is null."));
            EXPECT_EQ(s.host.CountOfType(0x1405), 0u);
        }
        // A microphone packet is handled whatever is missing.
        const std::vector<unsigned char> junk(100, 0xA1);
        EXPECT_EQ(s.host.Deliver(0x140A, junk.data(), static_cast<uint32_t>(junk.size())), 0);
        EXPECT_EQ(s.Unload(), 0);
    }
}

// A policy that cannot be loaded or read at load time leaves every switch on
// and the session fully working.
TEST_F(PluginFault, UnreadablePolicyAtLoad)
{
    struct Case {
        const char* xml;  // null: withdrawn
        std::vector<std::string> lines;
    } cases[] = {
        {nullptr, {"load udo xml failed"}},
        {"<Policy><AudioEnable>1</AudioEnable>", {"load udo xml failed"}},
        {"<Policy><AudioEnable>on</AudioEnable><AudioPlayEnable>1.5</AudioPlayEnable>"
         "<AudioRecordEnable>99999999999</AudioRecordEnable></Policy>",
         {"error : audio svr get AudioEnable xml failed. use def value. audioEn[1]",
          "error : audio svr get AudioPlayEnable xml failed. use def value. playEn[1]",
          "error : audio svr get AudioRecordEnable xml failed. use def value. recordEn[1]"}},
    };
    for (const Case& c : cases) {
        log.Clear();
        KovPolicyPublish(c.xml);
        KovTestSession s;
        ASSERT_EQ(s.loadResult, 0);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log.Has(line)) << line;
        }
        const AudioSvrCfgInfo info = s.Info()->GetCfg()->GetInfo();
        EXPECT_EQ(info.audioEn, 1);
        EXPECT_EQ(info.playEn, 1);
        EXPECT_EQ(info.recordEn, 1);
        ASSERT_EQ(s.Connect(), 0);
        const std::vector<char> pcm = Packets(1);
        ASSERT_EQ(s.Play(pcm.data(), kPkt), kPkt);
        EXPECT_TRUE(s.host.WaitForCount(0x1405, 1));
        EXPECT_EQ(s.Unload(), 0);
    }
}

}  // namespace

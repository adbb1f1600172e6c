// The summary form of large runs: which sessions a folded table shows, the
// spread over all of them, and that the terminal table and the page stay the
// same size however many sessions ran while the JSON keeps every one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "KovHostHtmlReport.h"
#include "KovHostOptions.h"
#include "KovHostReport.h"
#include "KovHostReportFold.h"
#include "KovHostSpectrum.h"
#include "KovTestJson.h"
#include "KovTestScratch.h"

namespace {

// A scratch file of this test.
struct Scratch : KovTestScratch {
    Scratch() : KovTestScratch("kov_fold_") {}
};

// A session that carried sound both ways for 5 s, with the excerpts and
// spectra a measured run has, so that its page section has its real size.
KovHostSessionResult GoodSession(int id)
{
    KovHostSessionResult r;
    r.sessionId = id;
    r.ok = true;
    r.playedSeconds = 5.0;
    r.clock.packets = 250;
    for (int i = 0; i < 250; ++i) {
        r.clock.latencyMs.push_back(2.0 + (i % 10) * 0.3 + id * 0.001);
        r.clock.intervalMs.push_back(20.0f);
    }
    r.heard.present = true;
    r.heard.sound = true;
    r.heard.sampleRate = 48000;
    r.heard.channels = 2;
    r.heard.snr.valid = true;
    r.heard.snr.snrDb = 30.0 + (id % 7);
    for (int i = 0; i < 960; ++i) {
        const auto v = static_cast<int16_t>(10000.0 * std::sin(i * 0.06));
        r.heard.excerptRef.push_back(v);
        r.heard.excerptTest.push_back(v);
    }
    r.heard.spectrumRefDb.assign(kKovHostSpectrumFrames / 2 + 1, -100.0f);
    r.heard.spectrumTestDb = r.heard.spectrumRefDb;
    r.recorded = r.heard;
    r.client.micPackets = 200;
    return r;
}

std::vector<KovHostSessionResult> Sessions(int n)
{
    std::vector<KovHostSessionResult> out;
    for (int i = 1; i <= n; ++i) {
        out.push_back(GoodSession(i));
    }
    return out;
}

std::vector<int> ShownIds(const KovHostFold& f, const std::vector<KovHostSessionResult>& sessions)
{
    std::vector<int> ids;
    for (const size_t i : f.shown) {
        ids.push_back(sessions[i].sessionId);
    }
    return ids;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

std::string Printed(const KovHostRunInfo& info, const std::vector<KovHostSessionResult>& sessions)
{
    Scratch scratch;
    FILE* f = scratch.file;
    EXPECT_NE(nullptr, f);
    if (f == nullptr) {
        return std::string();
    }
    KovHostPrintReport(f, info, sessions);
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(text.size(), std::fread(&text[0], 1, text.size(), f));
    return text;
}

KovHostRunInfo Info(int sessions)
{
    KovHostRunInfo info;
    info.sessions = sessions;
    info.reportPath = "out/report.json";
    return info;
}

TEST(KovHostReportFold, UpToTheThresholdEverySessionIsShownInOrder)
{
    const auto sessions = Sessions(static_cast<int>(kKovHostFoldAbove));
    const KovHostFold f = KovHostFoldSessions(sessions);
    EXPECT_FALSE(f.folded);
    ASSERT_EQ(kKovHostFoldAbove, f.shown.size());
    for (size_t i = 0; i < f.shown.size(); ++i) {
        EXPECT_EQ(i, f.shown[i]);
    }
    EXPECT_TRUE(f.spreads.empty());
    EXPECT_EQ(kKovHostFoldAbove, f.ok);
    // --help names the threshold and the number shown.
    const std::string usage = KovHostUsage();
    EXPECT_NE(std::string::npos, usage.find("More than " + std::to_string(kKovHostFoldAbove) + " sessions"));
    EXPECT_NE(std::string::npos, usage.find("show the " + std::to_string(kKovHostFoldWorst) + " worst"));
}

TEST(KovHostReportFold, AboveItTheWorstComeFirstAndTheSpreadCoversAll)
{
    auto sessions = Sessions(static_cast<int>(kKovHostFoldAbove) + 1);
    // Worst first: not ok with two problems, not ok with one, gaps, a missing SNR, a low SNR, high latency.
    sessions[9].ok = false;
    sessions[9].problems = {"a", "b"};
    sessions[2].ok = false;
    sessions[2].problems = {"a"};
    sessions[15].clock.gaps = 3;
    sessions[4].recorded.snr.valid = false;
    sessions[11].heard.snr.snrDb = 21.0;
    sessions[7].clock.latencyMs.back() = 500.0;
    sessions[7].clock.latencyMs.front() = 400.0;
    sessions[7].clock.latencyMs[1] = 300.0;
    const KovHostFold f = KovHostFoldSessions(sessions);
    ASSERT_TRUE(f.folded);
    EXPECT_EQ((std::vector<int>{10, 3, 16, 5, 12}), ShownIds(f, sessions));
    EXPECT_EQ(19u, f.ok);
    EXPECT_EQ(2u, f.notOk);
    ASSERT_EQ(9u, f.spreads.size());
    const KovHostSpread& gaps = f.spreads[4];
    EXPECT_EQ("gaps", gaps.name);
    EXPECT_EQ(21u, gaps.count);
    EXPECT_EQ(0.0, gaps.min);
    EXPECT_EQ(0.0, gaps.median);
    EXPECT_EQ(3.0, gaps.max);
    const KovHostSpread& micSnr = f.spreads[8];
    EXPECT_EQ("SNR mic (dB)", micSnr.name);
    EXPECT_EQ(20u, micSnr.count);  // the session without one is left out, not counted as 0
    EXPECT_EQ(30.0, micSnr.min);
    EXPECT_EQ(36.0, micSnr.max);
    EXPECT_EQ("inf", KovHostSnrCell(INFINITY));
    EXPECT_EQ("-", KovHostSnrCell(NAN));
}

TEST(KovHostReportFold, TheTerminalTableAndThePageStayTheSameSizeForAThousandSessions)
{
    auto few = Sessions(static_cast<int>(kKovHostFoldAbove) + 1);
    few[3].ok = false;
    few[3].problems = {"1 playback gaps"};
    auto many = Sessions(1000);
    many[700].ok = false;
    many[700].problems = {"1 playback gaps"};
    const std::string fewText = Printed(Info(21), few);
    const std::string manyText = Printed(Info(1000), many);
    EXPECT_NE(std::string::npos, manyText.find("the 5 worst of 1000 sessions (every session is in the JSON report)"))
        << manyText;
    EXPECT_NE(std::string::npos, manyText.find("over all 1000 sessions: 999 ok, 1 not ok")) << manyText;
    EXPECT_NE(std::string::npos, manyText.find("  session 701: 1 playback gaps")) << manyText;
    EXPECT_EQ(Count(fewText, "\n"), Count(manyText, "\n"));
    EXPECT_EQ(5u, Count(manyText, "     ok\n") + Count(manyText, "   FAIL\n"));

    const std::string fewPage = KovHostHtmlReport(Info(21), few);
    const std::string manyPage = KovHostHtmlReport(Info(1000), many);
    EXPECT_EQ(5u, Count(manyPage, "<section class=\"session\""));
    EXPECT_EQ(1u, Count(manyPage, "<table id=\"distribution\">"));
    EXPECT_NE(std::string::npos, manyPage.find("id=\"session-701\""));
    // Only the numbers' digits differ: a few hundred bytes, against about
    // 16 KB per session section that an unfolded page would add.
    EXPECT_LT(manyPage.size(), fewPage.size() + 1000);
    const std::string unfolded = KovHostHtmlReport(Info(20), Sessions(20));
    EXPECT_EQ(20u, Count(unfolded, "<section class=\"session\""));
    EXPECT_EQ(0u, Count(unfolded, "id=\"distribution\""));

    KovTestJson doc;
    ASSERT_TRUE(KovTestJson::Parse(KovHostReportJson(Info(1000), many), &doc));
    EXPECT_EQ(1000u, doc["sessions"].items.size());
}

// The first packet after each connect: per session, and their spread in
// the total and on the terminal; a session without packets has none.
TEST(KovHostReportFold, TheFirstPacketAfterEachConnectIsReportedApart)
{
    std::vector<KovHostSessionResult> sessions = Sessions(3);
    sessions[0].clock.latencyMs.front() = 14.0;  // later than any other packet of the run
    sessions[1].clock.latencyMs.front() = 4.0;
    sessions[2].clock.latencyMs.clear();
    sessions[2].clock.packets = 0;
    KovTestJson doc;
    ASSERT_TRUE(KovTestJson::Parse(KovHostReportJson(Info(3), sessions), &doc));
    const std::vector<KovTestJson>& s = doc["sessions"].items;
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(14.0, s[0]["playback"]["first_packet_latency_ms"].number);
    EXPECT_EQ(4.0, s[1]["playback"]["first_packet_latency_ms"].number);
    EXPECT_EQ(-1.0, s[2]["playback"]["first_packet_latency_ms"].number);
    const KovTestJson& total = doc["total"]["first_packet_latency_ms"];
    EXPECT_EQ(2.0, total["samples"].number);
    EXPECT_EQ(14.0, total["max"].number);
    EXPECT_NE(std::string::npos,
              Printed(Info(3), sessions)
                  .find("       first packet after the connect: p50 4.0 / p95 14.0 / max 14.0 ms over 2 sessions\n"));
}

}  // namespace

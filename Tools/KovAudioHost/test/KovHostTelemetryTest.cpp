// The simulator's reading of the plug-in's telemetry lines and of the codec
// library's complexity changes.
#include <gtest/gtest.h>

#include <string>

#include "KovHostTelemetry.h"

namespace {

// OnLine gets the name of the logging function beside the text, and a line counts only under the
// right name.
constexpr const char* kTelemetry = "KovAudioSvrTelemetry::ReportIfDue";
constexpr const char* kComplexity = "KovCodecLoadController::Apply";

// Builds a full telemetry line. The fields that are not parameters are the same in each line, so
// their expected sums are multiples: two lines give 2 * 3840 = 7680 idle bytes. The gap is passed
// as text to keep its decimals as written.
std::string Line(int session, unsigned sent, unsigned refused, const char* gap, unsigned p99, int complexity,
                 unsigned dropDecode)
{
    return "audio svr sessionID[" + std::to_string(session) +
           "] telemetry interval_ms=2000 sent=" + std::to_string(sent) + " refused=" + std::to_string(refused) +
           " idle_discard_bytes=3840 starve_discard_bytes=0 worst_gap_ms=" + gap +
           " encodes=100 encode_p50_us=200 encode_p99_us=" + std::to_string(p99) +
           " encode_max_us=400 complexity=" + std::to_string(complexity) +
           " mic_decoded=100 mic_drop_policy=0 mic_drop_length=2 mic_drop_decode=" + std::to_string(dropDecode) +
           " mic_drop_frames=0 mic_drop_convert=0 record_starts=1 record_stops=0";
}

TEST(KovHostTelemetry, SumsEachSessionsLinesAndCountsComplexityChanges)
{
    // Session ids count from 1, so this object knows sessions 1 to 3.
    KovHostTelemetry t(3);
    t.OnLine(kTelemetry, Line(2, 100, 2, "20.992", 250, 5, 1).c_str());
    t.OnLine(kTelemetry, Line(2, 50, 0, "61.500", 900, 3, 0).c_str());
    // A complexity of -1 means none was reported, and must not be taken as a minimum.
    t.OnLine(kTelemetry, Line(3, 7, 0, "20.000", 100, -1, 0).c_str());
    t.OnLine(kComplexity,
             "audio codec complexity old[5] new[3] reason[overload] load[11.919] share[0.0910] streams[3] cpu[0.612] "
             "late[0.0431]");
    t.OnLine(kComplexity,
             "audio codec complexity old[3] new[0] reason[overload] load[9.000] share[0.0910] streams[3] cpu[0.612] "
             "late[0.0431]");

    // Counters add up over a session's lines, so sent is 100 + 50 = 150. The worst gap and the p99
    // time do not: 61.5 and 900 are expected, not the sums 82.492 and 1150.
    const KovHostTelemetrySummary s = t.Session(2);
    EXPECT_EQ(2u, s.lines);
    EXPECT_EQ(150u, s.sent);
    EXPECT_EQ(2u, s.refused);
    EXPECT_EQ(7680u, s.idleDiscardBytes);
    EXPECT_DOUBLE_EQ(61.5, s.worstGapMs);
    EXPECT_EQ(900u, s.encodeP99Us);
    EXPECT_EQ(3, s.complexityMin);
    EXPECT_EQ(5, s.complexityMax);
    // This comes from the session's own telemetry lines. The later change to 0 names no session
    // and shows only in LowestComplexity.
    EXPECT_EQ(3, s.complexityLast);
    EXPECT_EQ(4u, s.micDropLength);
    EXPECT_EQ(1u, s.micDropDecode);
    EXPECT_EQ(2u, s.recordStarts);
    EXPECT_EQ(-1, t.Session(3).complexityMin) << "PCM names no complexity";
    // A known session without lines gives an empty summary.
    EXPECT_EQ(0u, t.Session(1).lines);
    EXPECT_EQ(2u, t.ComplexityChanges());
    EXPECT_EQ(0, t.LowestComplexity());
}

TEST(KovHostTelemetry, IgnoresWhatIsNotATelemetryLineOfAKnownSession)
{
    // Session 1 exists and the line is complete, so the cases that reuse it under another function
    // name, or none, can be refused only for the name.
    const std::string good = Line(1, 1, 0, "1.000", 1, 5, 0);
    struct {
        const char* function;
        std::string text;
    } const cases[] = {
        {kTelemetry, Line(4, 1, 0, "1.000", 1, 5, 0)},  // no such session
        {kTelemetry, Line(0, 1, 0, "1.000", 1, 5, 0)},
        {"KovAudioSvrPlayThread::Run", good},                     // another function's text
        {kTelemetry, "audio svr sessionID[1] telemetry sent=1"},  // fields missing
        {kTelemetry, good.substr(0, good.size() / 2)},
        {kTelemetry, "audio svr sessionID[1], DaxWaveMainMappingCreate Failed rc[-10]."},
        {kTelemetry, ""},
        {nullptr, good},
    };
    KovHostTelemetry t(3);
    for (const auto& c : cases) {
        t.OnLine(c.function, c.text.c_str());
    }
    // A null text is passed apart from the table, because the table holds std::string values,
    // which cannot be null.
    t.OnLine(kTelemetry, nullptr);
    for (int id = 1; id <= 3; ++id) {
        EXPECT_EQ(0u, t.Session(id).lines) << id;
    }
    // The good line counts once under the right name, which shows that the refusals above were due
    // to the input and left nothing behind.
    t.OnLine(kTelemetry, good.c_str());
    EXPECT_EQ(1u, t.Session(1).lines);
    EXPECT_EQ(0u, t.ComplexityChanges());
    // With no change line the lowest complexity is -1, although the telemetry line itself reported
    // 5.
    EXPECT_EQ(-1, t.LowestComplexity());
}

}  // namespace

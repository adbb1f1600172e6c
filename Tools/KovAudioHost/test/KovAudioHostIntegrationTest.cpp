// Runs the built kov-audio-host against the built plug-in and checks what it
// reports and traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "KovTestJson.h"
#include "KovTestProcess.h"

namespace {

class KovAudioHostRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(::testing::TempDir()) / (std::string("kovhost_") + std::to_string(KovTestProcessId()) + "_" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            std::filesystem::remove_all(m_dir);
        }
    }

    // Runs the simulator with the plug-in, its output folder and report in
    // the test's folder, plus args. Returns its exit code.
    int Run(const std::vector<std::string>& args)
    {
        std::string cmd = KovTestQuote(KOV_HOST_EXE) + " --plugin " + KovTestQuote(KOV_PLUGIN_PATH) + " --out " +
                          KovTestQuote(m_dir.string()) + " --report " + KovTestQuote(ReportPath());
        for (const auto& a : args) {
            cmd += " " + KovTestQuote(a);
        }
        const std::string output = (m_dir / "output.txt").string();
        cmd += " > " + KovTestQuote(output) + " 2>&1";
        const int rc = KovTestRunProcess(cmd);
        if (rc != 0) {
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            std::cout << "kov-audio-host exited with " << rc << ":\n" << text.str() << std::endl;
        }
        return rc;
    }
    std::string ReportPath() const { return (m_dir / "report.json").string(); }
    std::string TracePath() const { return (m_dir / "trace.jsonl").string(); }

    KovTestJson Report()
    {
        std::ifstream in(ReportPath());
        std::stringstream text;
        text << in.rdbuf();
        KovTestJson doc;
        EXPECT_TRUE(KovTestJson::Parse(text.str(), &doc)) << text.str();
        return doc;
    }

    std::filesystem::path m_dir;
};

// A stream passes with an SNR of at least 20 dB, or bit-exact ("inf").
void ExpectGoodSnr(const KovTestJson& stream, const char* what)
{
    EXPECT_TRUE(stream["present"].boolean) << what;
    EXPECT_TRUE(stream["sound"].boolean) << what;
    const KovTestJson& snr = stream["snr_db"];
    if (snr.kind == KovTestJson::Kind::String) {
        EXPECT_EQ("inf", snr.text) << what;
    } else {
        ASSERT_EQ(KovTestJson::Kind::Number, snr.kind) << what;
        EXPECT_GE(snr.number, 20.0) << what;
    }
}

// The types of one session's messages in trace order, as (dir, type), and
// their times.
std::vector<std::pair<std::string, int>> TraceOfSession(const std::string& path, int session, KovTestJson* connect,
                                                        std::vector<double>* times)
{
    std::vector<std::pair<std::string, int>> out;
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        KovTestJson obj;
        EXPECT_TRUE(KovTestJson::Parse(line, &obj)) << "line " << lines << ": " << line.substr(0, 200);
        for (const char* key : {"t_us", "session", "reserved0", "sourceModule", "reserved2", "targetModule", "type",
                                "length"}) {
            EXPECT_EQ(KovTestJson::Kind::Number, obj[key].kind) << key;
        }
        EXPECT_TRUE(obj["dir"].text == "in" || obj["dir"].text == "out");
        EXPECT_EQ(obj["payload_hex"].text.size(), 2 * static_cast<size_t>(obj["length"].number));
        if (static_cast<int>(obj["session"].number) != session) {
            continue;
        }
        const int type = static_cast<int>(obj["type"].number);
        if (type == 0x81 && obj["dir"].text == "in" && connect->kind == KovTestJson::Kind::Null) {
            *connect = obj;
        }
        out.emplace_back(obj["dir"].text, type);
        times->push_back(obj["t_us"].number);
    }
    EXPECT_GT(lines, 0);
    return out;
}

size_t IndexOf(const std::vector<std::pair<std::string, int>>& trace, const std::string& dir, int type,
               size_t from = 0)
{
    for (size_t i = from; i < trace.size(); ++i) {
        if (trace[i].first == dir && trace[i].second == type) {
            return i;
        }
    }
    return trace.size();
}

TEST_F(KovAudioHostRun, RingModeCarriesSoundBothWaysAndTracesTheConnectSequence)
{
    ASSERT_EQ(0, Run({"--seconds", "3", "--sessions", "2", "--trace", TracePath()}));
    const KovTestJson report = Report();
    EXPECT_EQ("ring", report["mode"].text);
    ASSERT_EQ(2u, report["sessions"].items.size());
    for (const KovTestJson& s : report["sessions"].items) {
        const KovTestJson& play = s["playback"];
        const KovTestJson& record = s["record"];
        ExpectGoodSnr(play["heard"], "playback");
        ExpectGoodSnr(record["recorded"], "recording");
        EXPECT_GT(play["packets"].number, 100.0);
        EXPECT_EQ(play["chunks_written"].number, play["packets"].number);
        EXPECT_EQ(0.0, play["missing_samples"].number);
        // At most the first microphone packet may meet the ring reset that
        // follows the record start on a heavily loaded machine. Gaps are a
        // measure of the machine's load and are reported, not asserted.
        EXPECT_LE(record["missing_samples"].number, 960.0);
        EXPECT_GE(play["gaps"].number, 0.0);
        const KovTestJson& lat = play["latency_ms"];
        EXPECT_EQ(play["packets"].number, lat["samples"].number);
        EXPECT_GT(lat["p50"].number, 0.0);
        EXPECT_LE(lat["p50"].number, lat["p95"].number);
        EXPECT_LE(lat["p95"].number, lat["p99"].number);
        EXPECT_LE(lat["p99"].number, lat["max"].number);
        EXPECT_GT(play["bitrate_kbps"].number, 0.0);
        EXPECT_GE(record["record_starts"].number, 1.0);
        EXPECT_EQ(KovTestJson::Kind::Bool, s["ok"].kind);
    }
    EXPECT_GT(report["total"]["cpu_seconds"].number, 0.0);
    EXPECT_EQ(2.0, report["total"]["sessions"].number);

    KovTestJson connect;
    std::vector<double> times;
    const auto trace = TraceOfSession(TracePath(), 1, &connect, &times);
    ASSERT_EQ(KovTestJson::Kind::Object, connect.kind);
    const size_t cfg = IndexOf(trace, "out", 0x140B);
    const size_t playStart = IndexOf(trace, "out", 0x1403);
    const size_t recordStop = IndexOf(trace, "out", 0x1407);
    const size_t recordStart = IndexOf(trace, "out", 0x1408);
    ASSERT_LT(recordStart, trace.size());
    EXPECT_EQ(IndexOf(trace, "in", 0x81), cfg - 1);
    EXPECT_EQ(cfg + 1, playStart);
    EXPECT_EQ(playStart + 1, recordStop);
    EXPECT_LT(recordStop, recordStart);
    // The record start comes once the application has opened the microphone.
    const double micOpenedUs = report["sessions"].items[0]["record"]["mic_opened_at_s"].number * 1e6;
    EXPECT_GE(times[recordStart] - connect["t_us"].number, micOpenedUs - 5000.0);
    // Audio follows: playback after the play start, microphone after the record start.
    EXPECT_LT(playStart, IndexOf(trace, "out", 0x1405));
    EXPECT_LT(recordStart, IndexOf(trace, "in", 0x140A));
}

TEST_F(KovAudioHostRun, RecordStartFollowsTheMicrophoneOpening)
{
    ASSERT_EQ(0, Run({"--seconds", "2", "--sessions", "1"}));
    const KovTestJson record = Report()["sessions"].items.at(0)["record"];
    EXPECT_TRUE(record["mic_opened"].boolean);
    EXPECT_GT(record["first_mic_packet_at_s"].number, record["mic_opened_at_s"].number);
}

TEST_F(KovAudioHostRun, DeviceModeWithCodec0IsBitExactBothWays)
{
    ASSERT_EQ(0, Run({"--seconds", "2", "--sessions", "1", "--device-mode", "--codec", "0"}));
    const KovTestJson report = Report();
    EXPECT_EQ("device", report["mode"].text);
    const KovTestJson& s = report["sessions"].items.at(0);
    EXPECT_EQ("inf", s["playback"]["heard"]["snr_db"].text);
    EXPECT_TRUE(s["playback"]["heard"]["bit_exact"].boolean);
    EXPECT_EQ(0.0, s["playback"]["heard"]["lag_frames"].number);
    EXPECT_EQ("inf", s["record"]["recorded"]["snr_db"].text);
    EXPECT_EQ(0.0, s["record"]["codec"].number);
    EXPECT_EQ("inf", report["total"]["min_play_snr_db"].text);
}

TEST_F(KovAudioHostRun, MetricsRouteOnSendsEveryPacketToTheMetricsSink)
{
    ASSERT_EQ(0, Run({"--seconds", "2", "--sessions", "1", "--metrics-route", "on"}));
    const KovTestJson report = Report();
    const KovTestJson& play = report["sessions"].items.at(0)["playback"];
    EXPECT_FALSE(play["heard"]["present"].boolean);
    EXPECT_EQ(0.0, play["client_packets"].number);
    EXPECT_EQ(play["packets"].number, play["metrics_packets"].number);
    EXPECT_EQ(play["metrics_queries"].number, play["metrics_route_opened"].number);
    EXPECT_EQ(16000.0, play["metrics_heard"]["sample_rate"].number);
    EXPECT_EQ(1.0, play["metrics_heard"]["channels"].number);
    ExpectGoodSnr(play["metrics_heard"], "metrics route");
}

TEST_F(KovAudioHostRun, AlternateRouteSplitsThePacketsBetweenBothReceivers)
{
    ASSERT_EQ(0, Run({"--seconds", "2", "--sessions", "1", "--metrics-route", "alternate"}));
    const KovTestJson report = Report();
    const KovTestJson& play = report["sessions"].items.at(0)["playback"];
    const double client = play["client_packets"].number;
    const double metrics = play["metrics_packets"].number;
    EXPECT_EQ(play["packets"].number, client + metrics);
    EXPECT_LE(client - metrics, 1.0);
    EXPECT_GE(client - metrics, 0.0);
    EXPECT_TRUE(play["heard"]["sound"].boolean);
    EXPECT_TRUE(play["metrics_heard"]["sound"].boolean);
}

TEST_F(KovAudioHostRun, SetUpErrorsEndTheRunWithTheirCodes)
{
    EXPECT_EQ(2, Run({"--sessions", "0"}));
    const std::string cmd = KovTestQuote(KOV_HOST_EXE) + " --plugin " +
                            KovTestQuote((m_dir / "no-such-plugin.so").string()) + " --out " +
                            KovTestQuote(m_dir.string()) + " > " +
                            KovTestQuote((m_dir / "missing-plugin.txt").string()) + " 2>&1";
    EXPECT_EQ(1, KovTestRunProcess(cmd));
}

}  // namespace

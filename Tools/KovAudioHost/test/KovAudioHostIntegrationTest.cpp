// Runs the built kov-audio-host against the built plug-in and checks what it
// reports and traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "DaxWaveHostControl.h"
#include "KovTestJson.h"
#include "KovTestProcess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#if defined(__SANITIZE_THREAD__)
// GCC announces the thread sanitizer with its own macro, while Clang answers through
// __has_feature. The memory test at the end skips itself when this is defined.
#define KOV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The __has_feature query sits in its own nested #if because a preprocessor without it could not
// parse the call, even behind a defined() check on the same line.
#define KOV_TEST_TSAN 1
#endif
#endif

namespace {

// Fixture for tests that start the real executable. Run() launches it with its files in a folder
// of the test's own, and the test then reads back what the run left there: Report() for the JSON
// report, Output() for the console text, TraceOfSession() for the trace. Nothing is shared in
// memory with the program under test, so every check goes through its exit code, its output or a
// file.
class KovAudioHostRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test binaries running at the same time apart, and the test name
        // separates tests within one process.
        m_dir = std::filesystem::path(::testing::TempDir()) /
                (std::string("kovhost_") + std::to_string(KovTestProcessId()) + "_" + info->name());
        // Process ids are reused, so a folder kept by an earlier failed test can have the same
        // name. Its files would otherwise be taken for this test's results.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        // A failed test keeps its folder, so that its output, report and sound files can be looked
        // at. A passed or skipped one removes it.
        if (!HasFailure()) {
            std::filesystem::remove_all(m_dir);
        }
    }

    // Runs the simulator with the plug-in, its output folder and report in
    // the test's folder, plus args. Returns its exit code.
    int Run(const std::vector<std::string>& args)
    {
        // The fixed options come first and the test's args after them. Tests that pass --out,
        // --report or --plugin again rely on the later value being the one in force, so this order
        // must stay.
        std::string cmd = KovTestQuote(KOV_HOST_EXE) + " --plugin " + KovTestQuote(KOV_PLUGIN_PATH) + " --out " +
                          KovTestQuote(m_dir.string()) + " --report " + KovTestQuote(ReportPath());
        for (const auto& a : args) {
            cmd += " " + KovTestQuote(a);
        }
        const std::string output = (m_dir / "output.txt").string();
        // The redirection of stderr has to follow that of stdout, or error lines would miss the
        // file. Each Run() overwrites output.txt, so Output() shows the latest run only.
        cmd += " > " + KovTestQuote(output) + " 2>&1";
        const int rc = KovTestRunProcess(cmd);
        // The text is echoed for any code but 0, also when the test expects that code, so passing
        // tests can print it too.
        if (rc != 0) {
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            std::cout << "kov-audio-host exited with " << rc << ":\n" << text.str() << std::endl;
        }
        return rc;
    }
    std::string ReportPath() const { return (m_dir / "report.json").string(); }
    std::string Output() const
    {
        std::ifstream in(m_dir / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A run that went to its end exits 0 exactly when the report says every
    // session is ok and every output was written, else 1. Whether a session
    // is ok can depend on the machine's load (gaps), so tests that check
    // other things take either verdict.
    bool Completed(int rc)
    {
        // Any other code, such as 2 for a usage error, means the run did not get to its end.
        // Returning here avoids parsing a report that such a run does not write.
        if (rc != 0 && rc != 1) {
            return false;
        }
        const KovTestJson report = Report();
        // The verdict is worked out again from the report and compared with the exit code. For
        // example, a report with total.ok false and exit 1 agree and give true, while the same
        // report with exit 0 gives a test failure and false.
        const bool clean = report["total"]["ok"].boolean && report["run_errors"].items.empty();
        EXPECT_EQ(clean ? 0 : 1, rc) << Output();
        return (rc == 0) == clean;
    }
    std::string WriteText(const std::string& name, const std::string& text) const
    {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a simulator started with the path can read it.
        std::ofstream(path) << text;
        return path;
    }
    // A mono 32-bit float WAV of a 500 Hz tone at `amplitude` times full
    // scale, written byte by byte (no library would write one above full scale).
    std::string FloatToneWav(const std::string& name, int rate, int frames, float amplitude) const
    {
        std::string wav;
        // The values are appended in the machine's own byte order. WAV fields are little-endian,
        // so this helper needs a little-endian host.
        auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
        wav += "RIFF";
        // The RIFF size counts everything after its own 8 bytes: 36 bytes of remaining header plus
        // 4 per mono float frame. With 44100 frames that is 176436, in a file of 176444 bytes.
        u32(static_cast<uint32_t>(36 + frames * 4));
        wav += "WAVEfmt ";
        u32(16);
        u16(3);  // IEEE float
        u16(1);
        u32(static_cast<uint32_t>(rate));
        // Bytes per second: one channel of 4 bytes per frame, which is also the block size written
        // next.
        u32(static_cast<uint32_t>(rate * 4));
        u16(4);
        u16(32);
        wav += "data";
        u32(static_cast<uint32_t>(frames * 4));
        for (int i = 0; i < frames; ++i) {
            // At 48000 Hz one cycle of 500 Hz takes 96 samples, so sample 24 falls on the crest.
            // An amplitude of 1.5 therefore gives a peak of 1.50, which the clipping test looks
            // for in the warning text.
            const float v = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 500.0 * i / rate));
            wav.append(reinterpret_cast<const char*>(&v), 4);
        }
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << wav;
        return path;
    }
    std::string TracePath() const { return (m_dir / "trace.jsonl").string(); }

    KovTestJson Report()
    {
        std::ifstream in(ReportPath());
        std::stringstream text;
        text << in.rdbuf();
        KovTestJson doc;
        // A report that does not parse fails the test but does not stop it, since a function
        // returning a value cannot use ASSERT. The raw text is shown to tell a missing report from
        // a malformed one.
        EXPECT_TRUE(KovTestJson::Parse(text.str(), &doc)) << text.str();
        return doc;
    }

    std::filesystem::path m_dir;
};

// The binary mode keeps the bytes as they are, which the byte-for-byte comparisons need. A file
// that cannot be opened gives an empty string, so a caller that must tell it from an empty file
// checks that it exists first.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// No ring object of the run's namespace is left in /dev/shm or in the rings' folder.
void ExpectNoRingsLeft(const std::string& ns)
{
    // With an empty namespace the search below would look for names starting with a bare dot and
    // prove nothing about the run. The ASSERT leaves this helper only; the calling test goes on.
    ASSERT_FALSE(ns.empty());
#ifndef _WIN32
    char folder[4096];
    ASSERT_EQ(0, DaxWaveGetFolder(folder, sizeof folder));
    for (const char* where : {"/dev/shm", static_cast<const char*>(folder)}) {
        // With the error code, a folder that does not exist gives an empty loop instead of an
        // exception: no folder, no rings left in it.
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(where, missing)) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the name begins with the namespace. The dot ends the match: a namespace
            // "run1" does not claim a file "run12.x" of another run.
            EXPECT_NE(0u, entry.path().filename().string().rfind(ns + ".", 0)) << entry.path();
        }
    }
#endif
}

// A stream passes when it equals the simulator's reference bit for bit; its
// SNR against the original is measured (a number, or "inf" when bit-exact).
void ExpectMatchesItsReference(const KovTestJson& stream, const char* what)
{
    EXPECT_TRUE(stream["present"].boolean) << what;
    EXPECT_TRUE(stream["sound"].boolean) << what;
    const KovTestJson& ref = stream["reference"];
    EXPECT_TRUE(ref["built"].boolean) << what;
    EXPECT_TRUE(ref["matches"].boolean) << what;
    EXPECT_EQ(0, ref["differing_frames"].number) << what;
    // Without this a comparison over no frames at all would pass, as it has no differing frames
    // either.
    EXPECT_GT(ref["compared_frames"].number, 0) << what;
    const KovTestJson& snr = stream["snr_db"];
    // JSON has no number for infinity, so an exact copy of the original is reported as the string
    // "inf". Any other value has to be a number but is given no bound, because a lossy codec
    // lowers it without anything being at fault.
    if (snr.kind == KovTestJson::Kind::String) {
        EXPECT_EQ("inf", snr.text) << what;
    } else {
        EXPECT_EQ(KovTestJson::Kind::Number, snr.kind) << what;
    }
}

// The types of one session's messages in trace order, as (dir, type), and
// their times.
std::vector<std::pair<std::string, int>> TraceOfSession(const std::string& path, int session, KovTestJson* connect,
                                                        std::vector<double>* times)
{
    // Each line of the trace is parsed and checked for its fields, whichever session it belongs
    // to; only those of the asked session are returned. Entries are appended to times, which is
    // not cleared, so its indexes match the returned list only when the caller passes it in empty.
    std::vector<std::pair<std::string, int>> out;
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        KovTestJson obj;
        EXPECT_TRUE(KovTestJson::Parse(line, &obj)) << "line " << lines << ": " << line.substr(0, 200);
        for (const char* key :
             {"t_us", "session", "reserved0", "sourceModule", "reserved2", "targetModule", "type", "length"}) {
            EXPECT_EQ(KovTestJson::Kind::Number, obj[key].kind) << key;
        }
        EXPECT_TRUE(obj["dir"].text == "in" || obj["dir"].text == "out");
        // Two hex digits stand for each payload byte, so a length of 3 needs 6 characters. A
        // truncated dump shows up here.
        EXPECT_EQ(obj["payload_hex"].text.size(), 2 * static_cast<size_t>(obj["length"].number));
        if (static_cast<int>(obj["session"].number) != session) {
            continue;
        }
        const int type = static_cast<int>(obj["type"].number);
        // Only the first such message is kept: once connect has been filled it is no longer Null.
        // The caller must therefore pass a fresh value for each session.
        if (type == 0x81 && obj["dir"].text == "in" && connect->kind == KovTestJson::Kind::Null) {
            *connect = obj;
        }
        out.emplace_back(obj["dir"].text, type);
        times->push_back(obj["t_us"].number);
    }
    // An unreadable or empty trace would run through the loop without a single check and look
    // fine.
    EXPECT_GT(lines, 0);
    return out;
}

// Finds the first match at or after from. The result is trace.size() when there is none, so a
// caller that needs the message to exist, or uses the result as an index, has to test for that
// first.
size_t IndexOf(const std::vector<std::pair<std::string, int>>& trace, const std::string& dir, int type, size_t from = 0)
{
    for (size_t i = from; i < trace.size(); ++i) {
        if (trace[i].first == dir && trace[i].second == type) {
            return i;
        }
    }
    return trace.size();
}

// Goes through the default mode end to end: the sound in both directions, the counters, the
// latency and telemetry figures, and then the order of the first messages of session 1 in the
// trace.
TEST_F(KovAudioHostRun, RingModeCarriesSoundBothWaysAndTracesTheConnectSequence)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "3", "--sessions", "2", "--trace", TracePath()})));
    const KovTestJson report = Report();
    EXPECT_EQ("ring", report["mode"].text);
    ASSERT_EQ(2u, report["sessions"].items.size());
    for (const KovTestJson& s : report["sessions"].items) {
        const KovTestJson& play = s["playback"];
        const KovTestJson& record = s["record"];
        ExpectMatchesItsReference(play["heard"], "playback");
        ExpectMatchesItsReference(record["recorded"], "recording");
        // Speakers deliver 50 packets a second, so 3 s make about 150. The bound is loose because
        // this test is about sound arriving, while others check the exact count.
        EXPECT_GT(play["packets"].number, 100.0);
        EXPECT_EQ(play["chunks_written"].number, play["packets"].number);
        EXPECT_EQ(0.0, play["missing_samples"].number);
        // At most the first microphone packet may meet the ring reset that
        // follows the record start on a heavily loaded machine. Gaps are a
        // measure of the machine's load and are reported, not asserted.
        EXPECT_LE(record["missing_samples"].number, 960.0);
        EXPECT_GE(play["gaps"].number, 0.0);
        const KovTestJson& lat = play["latency_ms"];
        // Each packet contributes one latency sample, and the percentiles taken from them must
        // rise in order up to the maximum.
        EXPECT_EQ(play["packets"].number, lat["samples"].number);
        EXPECT_GT(lat["p50"].number, 0.0);
        EXPECT_LE(lat["p50"].number, lat["p95"].number);
        EXPECT_LE(lat["p95"].number, lat["p99"].number);
        EXPECT_LE(lat["p99"].number, lat["max"].number);
        EXPECT_GT(play["bitrate_kbps"].number, 0.0);
        EXPECT_GE(record["record_starts"].number, 1.0);
        EXPECT_EQ(KovTestJson::Kind::Bool, s["ok"].kind);
        // The plug-in's telemetry lines (one a second in a 3 s run), read from its log.
        const KovTestJson& t = s["telemetry"];
        EXPECT_GE(t["lines"].number, 1.0);
        EXPECT_GT(t["sent"].number, 0.0);
        // The plug-in's own count, read from its log, may stop short of the simulator's count for
        // the whole run but must not exceed it.
        EXPECT_LE(t["sent"].number, play["packets"].number);
        EXPECT_EQ(0.0, t["refused"].number);
        EXPECT_GE(t["complexity_last"].number, 0.0) << "Opus names its complexity";
    }
    EXPECT_GT(report["total"]["cpu_seconds"].number, 0.0);
    EXPECT_EQ(2.0, report["total"]["sessions"].number);
    EXPECT_EQ(1000.0, report["total"]["telemetry_interval_ms"].number);

    KovTestJson connect;
    std::vector<double> times;
    const auto trace = TraceOfSession(TracePath(), 1, &connect, &times);
    ASSERT_EQ(KovTestJson::Kind::Object, connect.kind);
    const size_t cfg = IndexOf(trace, "out", 0x140B);
    const size_t playStart = IndexOf(trace, "out", 0x1403);
    const size_t recordStop = IndexOf(trace, "out", 0x1407);
    const size_t recordStart = IndexOf(trace, "out", 0x1408);
    // Stops the test before recordStart is used as an index into times below.
    ASSERT_LT(recordStart, trace.size());
    // These checks pin four neighbouring messages: inbound 0x81, then outbound 0x140B, 0x1403 and
    // 0x1407 with nothing of this session between them. 0x1408 only has to come later, since it
    // waits for the microphone. If 0x140B came first, cfg - 1 would wrap to a huge value and the
    // check would fail as it should.
    EXPECT_EQ(IndexOf(trace, "in", 0x81), cfg - 1);
    EXPECT_EQ(cfg + 1, playStart);
    EXPECT_EQ(playStart + 1, recordStop);
    EXPECT_LT(recordStop, recordStart);
    // The record start comes once the application has opened the microphone.
    const double micOpenedUs = report["sessions"].items[0]["record"]["mic_opened_at_s"].number * 1e6;
    // The trace counts in microseconds and the report in seconds, hence the factor 1e6 above. The
    // 5000 allows the two measurements to disagree by 5 ms.
    EXPECT_GE(times[recordStart] - connect["t_us"].number, micOpenedUs - 5000.0);
    // Audio follows: playback after the play start, microphone after the record start.
    EXPECT_LT(playStart, IndexOf(trace, "out", 0x1405));
    EXPECT_LT(recordStart, IndexOf(trace, "in", 0x140A));
}

// The load falls a second in: the sessions past the first stop playing, stay
// connected, and are judged on the second they played.
TEST_F(KovAudioHostRun, AFallingLoadStopsTheSessionsPastTheFirstKeep)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "3", "--sessions", "3", "--load-fall", "1:1", "--no-wav"})));
    const KovTestJson report = Report();
    ASSERT_EQ(3u, report["sessions"].items.size());
    // The option's "1:1" lowers the load to one session after one second, so session 1 plays the
    // full 3 s and the other two stop after 1 s.
    const double played[] = {3.0, 1.0, 1.0};
    for (size_t i = 0; i < 3; ++i) {
        const KovTestJson& s = report["sessions"].items[i];
        SCOPED_TRACE(i + 1);
        // Gaps measure the machine's load (under Wine too): reported, not asserted.
        const KovTestJson& play = s["playback"];
        EXPECT_EQ(0.0, play["missing_samples"].number) << Output();
        EXPECT_DOUBLE_EQ(played[i], play["played_seconds"].number);
        // At 50 chunks a second, 20 ms each, the sessions must have written 150, 50 and 50 chunks.
        // Matching packet counts then show that stopping early lost nothing already written.
        EXPECT_EQ(played[i] * 50, play["chunks_written"].number);
        EXPECT_EQ(play["chunks_written"].number, play["packets"].number);
        ExpectMatchesItsReference(play["heard"], "playback");
    }
}

// Speakers that start spread over a packet period play and are judged as
// those that start together.
TEST_F(KovAudioHostRun, SpeakersSpreadOverAPeriodAreJudgedAsTheOthers)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "4", "--spread-start", "--no-wav"})));
    const KovTestJson report = Report();
    ASSERT_EQ(4u, report["sessions"].items.size());
    for (const KovTestJson& s : report["sessions"].items) {
        EXPECT_EQ(0.0, s["playback"]["missing_samples"].number) << Output();
        // Two seconds of 20 ms packets. An exact count is safe to ask for here, as a late start
        // shifts the playing time but does not shorten it.
        EXPECT_EQ(100.0, s["playback"]["packets"].number);
        ExpectMatchesItsReference(s["playback"]["heard"], "playback");
    }
}

// Connects spread over a second: session 3 of 3 is due two thirds of it after
// the first (a wait never ends early; the first may start late, so the bound
// leaves it room), and every session is judged on its own full playing time.
TEST_F(KovAudioHostRun, ConnectsSpreadOverTheGivenTime)
{
    ASSERT_TRUE(Completed(
        Run({"--seconds", "2", "--sessions", "3", "--connect-over", "1", "--no-wav", "--trace", TracePath()})));
    KovTestJson first;
    KovTestJson last;
    std::vector<double> times;
    TraceOfSession(TracePath(), 1, &first, &times);
    TraceOfSession(TracePath(), 3, &last, &times);
    ASSERT_EQ(KovTestJson::Kind::Object, first.kind);
    ASSERT_EQ(KovTestJson::Kind::Object, last.kind);
    // Session 3 is due about 667000 microseconds after the first. Asking for 500000 leaves the
    // first session roughly 167 ms of lateness before the check would fail.
    EXPECT_GE(last["t_us"].number - first["t_us"].number, 0.5e6);
    const KovTestJson report = Report();
    for (const KovTestJson& s : report["sessions"].items) {
        EXPECT_EQ(0.0, s["playback"]["missing_samples"].number) << Output();
        EXPECT_EQ(100.0, s["playback"]["packets"].number);
        ExpectMatchesItsReference(s["playback"]["heard"], "playback");
    }
}

// The recording must be driven by the application opening the microphone, so the first packet
// cannot come before that moment.
TEST_F(KovAudioHostRun, RecordStartFollowsTheMicrophoneOpening)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1"})));
    // This is a copy on purpose: Report() returns a temporary that is gone after this statement,
    // so a reference into it would dangle.
    const KovTestJson record = Report()["sessions"].items.at(0)["record"];
    EXPECT_TRUE(record["mic_opened"].boolean);
    EXPECT_GT(record["first_mic_packet_at_s"].number, record["mic_opened_at_s"].number);
}

// Codec 0 loses nothing, so this test can ask for more than a match with the reference: the sound
// that arrives has to equal the original itself, in both directions.
TEST_F(KovAudioHostRun, DeviceModeWithCodec0IsBitExactBothWays)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1", "--device-mode", "--codec", "0"})));
    const KovTestJson report = Report();
    EXPECT_EQ("device", report["mode"].text);
    const KovTestJson& s = report["sessions"].items.at(0);
    EXPECT_EQ("inf", s["playback"]["heard"]["snr_db"].text);
    EXPECT_TRUE(s["playback"]["heard"]["bit_exact"].boolean);
    // A lag of zero means that the stream also starts at the right frame, not just that the same
    // samples turn up somewhere.
    EXPECT_EQ(0.0, s["playback"]["heard"]["lag_frames"].number);
    EXPECT_EQ("inf", s["record"]["recorded"]["snr_db"].text);
    EXPECT_EQ(0.0, s["record"]["codec"].number);
    // With a single session the minimum over all sessions is that session's value, so it has to be
    // "inf" as well.
    EXPECT_EQ("inf", report["total"]["min_play_snr_db"].text);
}

// With the route always open the client must get nothing: no stream present and no packets
// counted, while the sink's count equals the total. Both sides are checked, so a packet sent to
// both receivers would fail.
TEST_F(KovAudioHostRun, MetricsRouteOnSendsEveryPacketToTheMetricsSink)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1", "--metrics-route", "on"})));
    const KovTestJson report = Report();
    const KovTestJson& play = report["sessions"].items.at(0)["playback"];
    EXPECT_FALSE(play["heard"]["present"].boolean);
    EXPECT_EQ(0.0, play["client_packets"].number);
    EXPECT_EQ(play["packets"].number, play["metrics_packets"].number);
    // Each time the plug-in asked about the route, the answer was that it is open.
    EXPECT_EQ(play["metrics_queries"].number, play["metrics_route_opened"].number);
    // The sink is given a 16 kHz mono stream, not the format the speaker played, so its reference
    // is built for that format.
    EXPECT_EQ(16000.0, play["metrics_heard"]["sample_rate"].number);
    EXPECT_EQ(1.0, play["metrics_heard"]["channels"].number);
    ExpectMatchesItsReference(play["metrics_heard"], "metrics route");
}

// Packets take turns between client and sink, beginning with the client.
TEST_F(KovAudioHostRun, AlternateRouteSplitsThePacketsBetweenBothReceivers)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1", "--metrics-route", "alternate"})));
    const KovTestJson report = Report();
    const KovTestJson& play = report["sessions"].items.at(0)["playback"];
    const double client = play["client_packets"].number;
    const double metrics = play["metrics_packets"].number;
    EXPECT_EQ(play["packets"].number, client + metrics);
    // With 100 packets the split is 50 and 50, with 99 it is 50 and 49. The difference is thus 0
    // or 1 and never negative, which also shows who got the first packet.
    EXPECT_LE(client - metrics, 1.0);
    EXPECT_GE(client - metrics, 0.0);
    // Each route's encoder (and the converter) sees every other chunk: a
    // signal that jumps every 20 ms, judged against a reference fed the same.
    ExpectMatchesItsReference(play["heard"], "client, alternate route");
    ExpectMatchesItsReference(play["metrics_heard"], "metrics, alternate route");
}

// Tells the two failure codes apart: 2 for a command line that is refused, 1 for a run that could
// not be set up because its plug-in does not load.
TEST_F(KovAudioHostRun, SetUpErrorsEndTheRunWithTheirCodes)
{
    EXPECT_EQ(2, Run({"--sessions", "0"}));
    const std::string cmd =
        KovTestQuote(KOV_HOST_EXE) + " --plugin " + KovTestQuote((m_dir / "no-such-plugin.so").string()) + " --out " +
        KovTestQuote(m_dir.string()) + " > " + KovTestQuote((m_dir / "missing-plugin.txt").string()) + " 2>&1";
    EXPECT_EQ(1, KovTestRunProcess(cmd));
}

// Errors found before anything runs: exit 2, a reason, no report.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // "@dir" is replaced by the test's folder
    // A part of the message that must appear in the output, so that a case cannot pass by failing
    // for another reason.
    const char* reasonPart;
};

TEST_F(KovAudioHostRun, InputsAreCheckedBeforeTheRun)
{
    // The root element is never closed, so the parser has to fail and say at which line.
    const std::string unclosed = WriteText("unclosed.xml", "<Policy>\n<AudioPlayEnable>0</AudioPlayEnable>\n");
    const std::string empty = WriteText("empty.xml", "");
    const std::string notSound = WriteText("not-sound.wav", "this is text, not sound\n");
    const UsageCase cases[] = {
        {"unknown option", {"--bogus"}, "unknown option --bogus"},
        {"unclosed policy", {"--policy", unclosed}, "at line"},
        {"empty policy", {"--policy", empty}, "XML_ERROR_EMPTY_DOCUMENT"},
        {"policy is a folder", {"--policy", "@dir"}, "not a regular file"},
        {"missing policy", {"--policy", "@dir/none.xml"}, "no such file"},
        {"mic file not sound", {"--mic", notSound}, "--mic: "},
        {"missing play file", {"--play", "@dir/none.wav"}, "--play: "},
        {"report in a missing folder", {"--report", "@dir/none/report.json"}, "cannot write the report"},
        {"trace in a missing folder", {"--trace", "@dir/none/trace.jsonl"}, "cannot write the trace file"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            // Only a leading "@dir" is replaced: substr(4) drops those four characters, so
            // "@dir/none.xml" becomes the test's folder followed by "/none.xml". The folder is
            // known only at run time, which is why the table cannot hold it.
            if (a.rfind("@dir", 0) == 0) {
                a = m_dir.string() + a.substr(4);
            }
            args.push_back(a);
        }
        // The check below is that no report exists, so one left by an earlier case must be gone
        // first.
        std::filesystem::remove(ReportPath());
        EXPECT_EQ(2, Run(args)) << c.name;
        EXPECT_NE(std::string::npos, Output().find(c.reasonPart)) << c.name << ":\n" << Output();
        EXPECT_FALSE(std::filesystem::exists(ReportPath())) << c.name;
        // A sound file would mean that sessions were started before the inputs had been checked.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "session1_heard.wav")) << c.name;
    }
}

// A policy can switch one direction off. The report must then treat the silence as expected, with
// a note and no problem, and go on judging the recording as usual.
TEST_F(KovAudioHostRun, PlaybackSwitchedOffByThePolicyIsExpectedSilent)
{
    const std::string policy = WriteText("policy.xml", "<Policy><AudioPlayEnable>0</AudioPlayEnable></Policy>");
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1", "--policy", policy})));
    const KovTestJson report = Report();
    EXPECT_EQ(0.0, report["policy_in_force"]["AudioPlayEnable"].number);
    EXPECT_FALSE(report["policy_in_force"]["playback_expected"].boolean);
    EXPECT_TRUE(report["policy_in_force"]["recording_expected"].boolean);
    const KovTestJson& s = report["sessions"].items.at(0);
    EXPECT_EQ(0.0, s["playback"]["packets"].number);
    EXPECT_EQ(0.0, s["playback"]["missing_samples"].number);
    ASSERT_EQ(1u, s["notes"].items.size());
    EXPECT_EQ("playback switched off by the policy: silent, as expected", s["notes"].items[0].text);
    // Completed() also accepts a run with problems, as load can cause some. What must not be among
    // them is one about the playback that the policy switched off.
    for (const KovTestJson& p : s["problems"].items) {
        EXPECT_EQ(std::string::npos, p.text.find("playback")) << p.text;
    }
    ExpectMatchesItsReference(s["record"]["recorded"], "recording");
}

// The key differs from a known one only in its first letter. It must be reported together with the
// right spelling and must not take effect: AudioPlayEnable stays at 1 although the file says 0.
TEST_F(KovAudioHostRun, UnknownPolicyKeysAreWarnedAbout)
{
    const std::string policy = WriteText("policy.xml", "<Policy><audioPlayEnable>0</audioPlayEnable></Policy>");
    ASSERT_TRUE(Completed(Run({"--seconds", "0.5", "--sessions", "1", "--policy", policy})));
    EXPECT_NE(std::string::npos,
              Output().find("unknown key audioPlayEnable (keys are case-sensitive: AudioPlayEnable)"))
        << Output();
    const KovTestJson report = Report();
    EXPECT_EQ(1.0, report["policy_in_force"]["AudioPlayEnable"].number);
    EXPECT_EQ(1u, report["policy_in_force"]["warnings"].items.size());
}

// Half a second ends before the microphone starts. The run has to explain this in a note, and must
// not list a missing recording as a problem.
TEST_F(KovAudioHostRun, ARunTooShortForTheMicrophoneSaysSoAndIsNoFault)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "0.5", "--sessions", "1"})));
    const KovTestJson s = Report()["sessions"].items.at(0);
    ASSERT_EQ(1u, s["notes"].items.size()) << Output();
    EXPECT_NE(std::string::npos, s["notes"].items[0].text.find("too short for the microphone to start"));
    for (const KovTestJson& p : s["problems"].items) {
        EXPECT_EQ(std::string::npos, p.text.find("recorded")) << p.text;
    }
}

TEST_F(KovAudioHostRun, AFloatWavPlaysAsSound)
{
    // A 32-bit float WAV of a 500 Hz tone at half scale.
    const std::string path = FloatToneWav("float.wav", 44100, 44100, 0.5f);
    // The file has 44100 frames at 44100 Hz, one second, and the run lasts two. So this also
    // covers the conversion of the rate and the repeating of a file that is shorter than the run.
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1", "--play", path})));
    const KovTestJson heard = Report()["sessions"].items.at(0)["playback"]["heard"];
    ExpectMatchesItsReference(heard, "float WAV");
    EXPECT_GT(heard["rms_dbfs"].number, -12.0);  // half scale: about -9 dBFS, not silence
}

// Checks the fields that let a reader trace a report back to its run, and that the shared memory
// objects of the run are gone afterwards.
TEST_F(KovAudioHostRun, ReportNamesTheBuildThePluginAndTheRunAndLeavesNoRings)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "0.5", "--sessions", "3"})));
    const KovTestJson report = Report();
    EXPECT_EQ(KOV_PROJECT_VERSION, report["version"].text);
    // The report gives the resolved path, so the expected one has its links and relative parts
    // resolved as well.
    EXPECT_EQ(std::filesystem::canonical(KOV_PLUGIN_PATH).string(), report["plugin"].text);
    EXPECT_NE(std::string::npos, report["command_line"].text.find("--seconds 0.5 --sessions 3"));
    const std::string& started = report["started_at"].text;
    // The expected form is 24 characters long, such as 2000-01-02T03:04:05.678Z: ten for the date,
    // the T at index 10, twelve for the time with milliseconds, and the Z at index 23.
    ASSERT_EQ(24u, started.size()) << started;
    EXPECT_EQ('T', started[10]);
    EXPECT_EQ('Z', started[23]);
    ExpectNoRingsLeft(report["wave_namespace"].text);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "report.html"));
}

TEST_F(KovAudioHostRun, WriteErrorsDuringTheRunFailIt)
{
    // This Linux device can be opened but fails each write as if the disk were full. The trace
    // therefore passes the check made before the run and breaks only while the run is going on.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    EXPECT_EQ(1, Run({"--seconds", "0.5", "--sessions", "1", "--trace", "/dev/full"}));
    EXPECT_NE(std::string::npos, Output().find("the trace /dev/full is incomplete")) << Output();
    const KovTestJson report = Report();
    ASSERT_EQ(1u, report["run_errors"].items.size());
}

// The measurements must not depend on the files: without them the heard sound is still compared
// with its reference.
TEST_F(KovAudioHostRun, WithoutWavFilesTheSoundIsStillMeasured)
{
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "1", "--no-wav"})));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "session1_heard.wav"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "session1_recorded.wav"));
    const KovTestJson s = Report()["sessions"].items.at(0);
    ExpectMatchesItsReference(s["playback"]["heard"], "playback");
    EXPECT_EQ("", s["playback"]["heard"]["wav"].text);
}

TEST_F(KovAudioHostRun, ARunClearsWhatAnEarlierRunLeftAndNothingElse)
{
    // Number 7 is beyond the single session of the run below, so the cleaning has to go by the
    // form of the name and not by the sessions about to be written. notes.txt does not have that
    // form and must survive.
    WriteText("session7_heard.wav", "stale");
    WriteText("session7_recorded.wav", "stale");
    WriteText("notes.txt", "mine");
    ASSERT_TRUE(Completed(Run({"--seconds", "0.5", "--sessions", "1"})));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "session7_heard.wav"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "session7_recorded.wav"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "session1_heard.wav"));
}

// Bad output paths (and a missing plug-in) end the run before anything of
// the last run is removed: its files stay byte for byte.
struct OutputCase {
    const char* name;
    std::vector<std::string> args;  // "@dir" is replaced by the test's folder
    int rc;
    // Part of the message expected in the output; together with rc it shows that the run ended for
    // this very reason.
    const char* reasonPart;
};

TEST_F(KovAudioHostRun, BadOutputPathsLeaveTheLastRunUntouched)
{
    // Produces the files of a last run, which each of the cases below must then leave alone.
    ASSERT_TRUE(Completed(Run({"--seconds", "0.5", "--sessions", "1"})));
    const char* const kept[] = {"report.json", "report.html", "session1_heard.wav", "session1_recorded.wav",
                                "kov-audio-host.log"};
    std::vector<std::string> before;
    for (const char* name : kept) {
        // ReadAll() gives an empty string for a missing file. Without this check a file that never
        // existed would count as unchanged later on.
        ASSERT_TRUE(std::filesystem::exists(m_dir / name)) << name;
        before.push_back(ReadAll(m_dir / name));
    }
    std::filesystem::create_directories(m_dir / "a-folder");
    // The HTML page takes its name from the report, so --report page.json leads to page.html, and
    // that name is already a folder here.
    std::filesystem::create_directories(m_dir / "page.html");
    WriteText("notes.txt", "mine");
    std::vector<OutputCase> cases = {
        {"trace in a missing folder", {"--trace", "@dir/none/trace.jsonl"}, 2, "cannot write the trace file"},
        {"trace is a folder", {"--trace", "@dir/a-folder"}, 2, "is a directory"},
        {"log in a missing folder", {"--log-file", "@dir/none/host.log"}, 2, "cannot write the log file"},
        {"report in a missing folder", {"--report", "@dir/none/report.json"}, 2, "cannot write the report"},
        {"report is a folder", {"--report", "@dir/a-folder"}, 2, "exists and is not a regular file"},
        {"page beside the report is a folder", {"--report", "@dir/page.json"}, 2, "page.html: exists and is not"},
        {"output folder is a file", {"--out", "@dir/notes.txt"}, 2, "cannot create the output folder"},
        {"log is the report", {"--log-file", "@dir/report.json"}, 2, "--report and --log-file name one file"},
        {"missing plug-in", {"--plugin", "@dir/none.so"}, 1, "cannot load the plug-in"},
    };
#ifndef _WIN32
    // The table is a vector so that this case can be added where /dev/full is known. As a report
    // it must be refused outright, because it is not a regular file.
    cases.push_back(
        {"report is a device", {"--report", "/dev/full"}, 2, "/dev/full: exists and is not a regular file"});
#endif
    for (const OutputCase& c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a.rfind("@dir", 0) == 0) {
                a = m_dir.string() + a.substr(4);
            }
            args.push_back(a);
        }
        // Should a case be accepted by mistake, these options keep the unwanted run short. They
        // are the same for all cases, so only the case's own option can cause the refusal.
        args.insert(args.end(), {"--seconds", "0.5", "--sessions", "1"});
        EXPECT_EQ(c.rc, Run(args)) << c.name;
        EXPECT_NE(std::string::npos, Output().find(c.reasonPart)) << c.name << ":\n" << Output();
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i], ReadAll(m_dir / kept[i])) << c.name << ": " << kept[i];
        }
        // Checking a path must not create the missing folder on the way.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "none")) << c.name;
    }
}

TEST_F(KovAudioHostRun, AFloatFileAboveFullScaleIsWarnedAboutEverywhere)
{
    // A 48 kHz float WAV whose peak is 1.5 times full scale.
    const std::string path = FloatToneWav("loud.wav", 48000, 24000, 1.5f);
    // The tone itself is 0.5 s long, so the run plays it through about once.
    ASSERT_TRUE(Completed(Run({"--seconds", "0.5", "--sessions", "1", "--play", path})));
    const std::string clipped = "sample(s) above full scale (peak 1.50 times full scale) clipped";
    // The warning has to show up in four places: on the console with the program's name in front,
    // on the console again as an indented line, in report.json and in the HTML page.
    EXPECT_NE(std::string::npos, Output().find("kov-audio-host: warning: " + path + ": ")) << Output();
    EXPECT_NE(std::string::npos, Output().find("  warning: " + path + ": ")) << Output();
    const KovTestJson report = Report();
    ASSERT_EQ(1u, report["input_warnings"].items.size());
    EXPECT_NE(std::string::npos, report["input_warnings"].items[0].text.find(clipped));
    EXPECT_NE(std::string::npos, ReadAll(m_dir / "report.html").find(clipped));
}

#ifndef _WIN32

// Runs the simulator found on PATH in `bin` (as a shell finds a command, so
// that argv[0] has no folder) from `cwd`, one short session. Returns its exit code.
int RunFromPath(const std::filesystem::path& bin, const std::filesystem::path& cwd, const std::filesystem::path& out)
{
    // The folder is put in front of the existing PATH, so the shell still finds other programs.
    // The output goes to the parent of out through "..", which resolves only when out already
    // exists; the caller creates it first.
    const std::string cmd = "cd " + KovTestQuote(cwd.string()) + " && PATH=" + KovTestQuote(bin.string()) +
                            ":\"$PATH\" kov-audio-host --seconds 0.5 --sessions 1 --out " + KovTestQuote(out.string()) +
                            " > " + KovTestQuote((out / "../output.txt").string()) + " 2>&1";
    return KovTestRunProcess(cmd);
}

TEST_F(KovAudioHostRun, ThePlugInIsFoundFromTheExecutableNeverFromTheCurrentFolder)
{
    // A library of the plug-in's name in the current folder, which must never be loaded.
    const std::filesystem::path cwd = m_dir / "cwd";
    std::filesystem::create_directories(cwd);
    // Plain text under the library's name: loading it would fail, and the run would not print the
    // banner with the expected path.
    std::ofstream(cwd / "libKovAudioServerPlugin.so") << "not a library\n";

    const std::filesystem::path prefix = m_dir / "prefix";
    // Each component is installed separately into one prefix, which gives the layout of a real
    // installation. install.txt is overwritten each time, so on a failure it holds the text of the
    // component that failed.
    for (const char* component : {"runtime", "plugin", "tools"}) {
        const std::string install = KovTestQuote(KOV_CMAKE_COMMAND) + " --install " + KovTestQuote(KOV_BUILD_DIR) +
                                    " --prefix " + KovTestQuote(prefix.string()) + " --component " + component + " > " +
                                    KovTestQuote((m_dir / "install.txt").string()) + " 2>&1";
        ASSERT_EQ(0, KovTestRunProcess(install)) << ReadAll(m_dir / "install.txt");
    }
    // The same lookup is tried from two layouts, the build folder and the installed tree, in which
    // the plug-in lies at different places relative to the executable.
    struct {
        const char* name;
        std::filesystem::path bin;
        std::filesystem::path plugin;
    } const cases[] = {
        {"built", std::filesystem::path(KOV_HOST_EXE).parent_path(), KOV_PLUGIN_PATH},
        {"installed", prefix / "bin", prefix / KOV_PLUGIN_INSTALL_DIR / "libKovAudioServerPlugin.so"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path out = m_dir / (std::string("out-") + c.name);
        std::filesystem::create_directories(out);
        const int rc = RunFromPath(c.bin, cwd, out);
        const std::string output = ReadAll(m_dir / "output.txt");
        // Either verdict will do, since the load of the machine may cause gaps. Any other code
        // means the plug-in was not found or the run did not finish.
        ASSERT_TRUE(rc == 0 || rc == 1) << c.name << ": " << rc << "\n" << output;
        const std::string loaded = std::filesystem::canonical(c.plugin).string();
        // The banner naming the file loaded is the run's first line.
        EXPECT_EQ(0u, output.rfind("kov-audio-host " KOV_PROJECT_VERSION ": plug-in " + loaded + "\n", 0))
            << c.name << ":\n"
            << output;
        KovTestJson report;
        ASSERT_TRUE(KovTestJson::Parse(ReadAll(out / "report.json"), &report)) << c.name;
        EXPECT_EQ(loaded, report["plugin"].text) << c.name;
    }
}

// Starts the simulator with args, its output into outputPath; returns its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath)
{
    // The pointers refer to the caller's strings, which live until exec replaces the child. The
    // list is built before fork, so the child allocates nothing and only makes plain system calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KOV_HOST_EXE));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Forking directly, without a shell between, makes the returned pid the simulator's own, so a
    // signal sent to it reaches the simulator. A failed fork returns -1, which the caller checks.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(KOV_HOST_EXE, argv.data());
        // Reached only when exec failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice; 127 is the shell's
        // code for a command not found.
        _exit(127);
    }
    return pid;
}

// Waits until done() or the deadline; true when done.
template <typename F> bool WaitFor(F&& done, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the deadline, so it gets at least one try. It is not called
    // again once it was true, which matters for a waitpid condition: a child can be collected only
    // once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A 16-bit PCM WAV as libsndfile writes it (RIFF, fmt, data last): its frame
// count from the data chunk, checked against the file's size; -1 when the
// header does not match the file.
int64_t WavFrames(const std::filesystem::path& path)
{
    const std::string b = ReadAll(path);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    // The length is tested first because the reads after it need those bytes. The RIFF size leaves
    // out its own 8 bytes, hence the + 8. A header whose sizes were never completed when the file
    // was closed fails here.
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0 || u32(4) + 8 != b.size()) {
        return -1;
    }
    uint16_t channels = 0;
    // Goes from chunk to chunk, each being an 8-byte header plus the size given in it. The loop
    // condition keeps the header reads inside the buffer.
    for (size_t at = 12; at + 8 <= b.size(); at += 8 + u32(at + 4)) {
        if (b.compare(at, 4, "fmt ") == 0) {
            // The channel count comes after the 8-byte chunk header and the 2-byte format tag.
            std::memcpy(&channels, b.data() + at + 10, 2);
        } else if (b.compare(at, 4, "data") == 0) {
            const uint32_t size = u32(at + 4);
            // The data must reach exactly to the end of the file and hold whole frames. A zero
            // channel count, meaning no fmt chunk came before, is caught first because it would
            // otherwise divide by zero. In stereo, 192000 bytes give 48000 frames.
            if (channels == 0 || at + 8 + size != b.size() || size % (2u * channels) != 0) {
                return -1;
            }
            return size / (2 * channels);
        }
    }
    return -1;
}

// Sends signo to a run of two sessions in mid-play, in its own folder dir,
// and checks that the run ended as its end does, only early and marked so.
void ExpectEndedBySignal(const std::filesystem::path& dir, int signo, const std::string& name, int exitCode)
{
    std::filesystem::create_directories(dir);
    const std::string output = (dir / "output.txt").string();
    // 120 s is far longer than the test needs, so the signal is what ends the run and not its
    // planned length.
    const pid_t pid =
        Spawn({"--plugin", KOV_PLUGIN_PATH, "--out", dir.string(), "--sessions", "2", "--seconds", "120"}, output);
    ASSERT_GT(pid, 0);
    // Mid-run: both sessions have heard a second of sound and the microphones have started.
    const bool playing = WaitFor(
        [&] {
            std::error_code ec;
            const auto heard = std::filesystem::file_size(dir / "session2_heard.wav", ec);
            const auto recorded = std::filesystem::file_size(dir / "session2_recorded.wav", ec);
            // 44 bytes of header plus 48000 frames of 4 bytes is one second of 16-bit stereo. The
            // recording needs only 48000 bytes, a quarter of a second, because it starts later.
            return !ec && heard > 44 + 48000 * 4 && recorded > 44 + 48000;
        },
        std::chrono::seconds(60));
    // Not an ASSERT: returning here would leave the started process running. The signal is sent in
    // any case and the process collected below.
    EXPECT_TRUE(playing) << name << ":\n" << ReadAll(output);
    ASSERT_EQ(0, kill(pid, signo));
    int status = 0;
    // The child is polled without blocking, so a run that ignores the signal cannot hang the test.
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(120));
    if (!ended) {
        // A run that did not end is killed and collected before the ASSERT below can return, so no
        // process outlives the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string text = ReadAll(output);
    ASSERT_TRUE(ended) << name << ":\n" << text;
    // The process has to catch the signal, finish its work and exit by itself. One killed by the
    // signal would not count as exited.
    ASSERT_TRUE(WIFEXITED(status)) << name << ":\n" << text;
    EXPECT_EQ(exitCode, WEXITSTATUS(status)) << name << ":\n" << text;
    // Progress from the first moment of each phase (a line each, into a file).
    for (const char* line : {"\n  loading: 0 of 2 session(s)\n", "\n  connecting: ", "/ 120.0 s  2 session(s)  ",
                             "\n  stopping and measuring: "}) {
        EXPECT_NE(std::string::npos, text.find(line)) << name << ": " << line << "\n" << text;
    }
    EXPECT_NE(std::string::npos, text.find("       INTERRUPTED by " + name + ": the sessions ended early"))
        << name << ":\n"
        << text;

    KovTestJson report;
    ASSERT_TRUE(KovTestJson::Parse(ReadAll(dir / "report.json"), &report)) << name;
    EXPECT_TRUE(report["interrupted"].boolean) << name;
    EXPECT_EQ(name, report["interrupted_by"].text);
    EXPECT_FALSE(report["total"]["ok"].boolean) << name;
    ASSERT_EQ(2u, report["sessions"].items.size()) << name;
    for (const KovTestJson& s : report["sessions"].items) {
        const std::string id = std::to_string(static_cast<int>(s["session"].number));
        // Well below the 120 s asked for, so the report must give the time really played and not
        // the planned one.
        EXPECT_LT(s["playback"]["played_seconds"].number, 100.0) << name << " " << id;
        for (const char* wav : {"_heard.wav", "_recorded.wav"}) {
            // The header is complete: its sizes match the file, and the frames the report counted.
            const int64_t frames = WavFrames(dir / ("session" + id + wav));
            EXPECT_GT(frames, 0) << name << " " << id << wav;
            const KovTestJson& stream =
                std::string(wav) == "_heard.wav" ? s["playback"]["heard"] : s["record"]["recorded"];
            // Ties three things together: the header's sizes, the real length of the file and the
            // frames counted in the report. A file closed too early or without its last samples
            // breaks one of them.
            EXPECT_EQ(stream["frames"].number, static_cast<double>(frames)) << name << " " << id << wav;
        }
    }
    const std::string page = ReadAll(dir / "report.html");
    EXPECT_NE(std::string::npos,
              page.find("<header class=\"verdict interrupted\" id=\"verdict\"><h1>INTERRUPTED by " + name))
        << name;
    // An interrupted run was not judged to its end, so the page must not call anything ok in any
    // of these forms.
    EXPECT_EQ(std::string::npos, page.find(">ok<")) << name;
    EXPECT_EQ(std::string::npos, page.find(": ok")) << name;
    EXPECT_EQ(std::string::npos, page.find("sessions ok")) << name;
    ExpectNoRingsLeft(report["wave_namespace"].text);
}

TEST_F(KovAudioHostRun, SigtermEndsTheRunCompleteAndMarkedInterrupted)
{
    // The exit codes follow the shell's convention of 128 plus the signal number: 15 gives 143,
    // and in the next test 2 gives 130 and 1 gives 129.
    ExpectEndedBySignal(m_dir, SIGTERM, "SIGTERM", 143);
}

TEST_F(KovAudioHostRun, SigintAndSighupEndItTheSameWayWithTheirCodes)
{
    // Each run gets a folder of its own, because the checks read fixed file names and would
    // otherwise find those of the other run.
    ExpectEndedBySignal(m_dir / "int", SIGINT, "SIGINT", 130);
    ExpectEndedBySignal(m_dir / "hup", SIGHUP, "SIGHUP", 129);
}

#endif  // _WIN32

// --- The verdict on real sound, Ogg Opus in and out, bounded memory --------

// Writes 16-bit PCM through libsndfile. True when whole.
bool WriteWav16(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    // The close comes first in the expression, so the file is closed even after a short write, and
    // an error on closing counts as a failure too.
    return sf_close(f) == 0 && ok;
}

// Reads a 16-bit WAV's samples; empty when it does not open.
std::vector<int16_t> ReadWav16(const std::string& path, int* channels)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<int16_t> out;
    if (f == nullptr) {
        return out;
    }
    out.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // The first resize trusts the header; this one cuts the buffer to the frames really read, so a
    // truncated file does not end in made-up zeros.
    out.resize(static_cast<size_t>(sf_readf_short(f, out.data(), info.frames)) * static_cast<size_t>(info.channels));
    *channels = info.channels;
    sf_close(f);
    return out;
}

int16_t Clip(double v)
{
    // The value is limited before it is rounded and converted, because one outside 16 bits would
    // not survive the cast. 40000.0 becomes 32767 instead of a wrapped negative number.
    return static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
}

// Test material, 48 kHz stereo, `seconds` long.
std::vector<int16_t> PinkNoise(double seconds)
{
    // White noise through the usual three-pole approximation of a -3 dB/octave slope.
    std::mt19937 rng(7);
    std::normal_distribution<double> white(0.0, 1.0);
    const size_t frames = static_cast<size_t>(seconds * 48000);
    std::vector<int16_t> out(frames * 2);
    // Each channel has its own filter memory and its own random draws, so left and right are
    // independent noise.
    double b[2][3] = {};
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double w = white(rng);
            b[c][0] = 0.99765 * b[c][0] + w * 0.0990460;
            b[c][1] = 0.96300 * b[c][1] + w * 0.2965164;
            b[c][2] = 0.57000 * b[c][2] + w * 1.0526913;
            out[i * 2 + c] = Clip(2500.0 * (b[c][0] + b[c][1] + b[c][2] + w * 0.1848));
        }
    }
    return out;
}

std::vector<int16_t> Sweep(double seconds)
{
    // 50 Hz to 16 kHz, logarithmic; the right channel a quarter period behind.
    const size_t frames = static_cast<size_t>(seconds * 48000);
    std::vector<int16_t> out(frames * 2);
    const double f0 = 50.0;
    const double k = std::log(16000.0 / f0) / seconds;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        // The phase is the integral of the rising frequency f0 * exp(k * t), not frequency times
        // time, which would climb too fast. With 3 s, k is about 1.92, and at the end the
        // frequency is 50 * 320 = 16000 Hz.
        const double phase = 2.0 * 3.14159265358979 * f0 * (std::exp(k * t) - 1.0) / k;
        out[i * 2] = Clip(12000.0 * std::sin(phase));
        out[i * 2 + 1] = Clip(12000.0 * std::cos(phase));
    }
    return out;
}

std::vector<int16_t> Transients(double seconds)
{
    // Silence with a 3 ms burst every 250 ms: clicks, a decaying tone, a step.
    const size_t frames = static_cast<size_t>(seconds * 48000);
    std::vector<int16_t> out(frames * 2, 0);
    // The first burst comes at 100 ms and the next ones every 12000 frames. Adding 4800 on the
    // left keeps each burst inside the buffer, and unlike subtracting it from frames it cannot
    // wrap for very short material. 3 s give 12 bursts.
    for (size_t at = 4800; at + 4800 < frames; at += 12000) {
        for (size_t i = 0; i < 144; ++i) {
            const double v =
                28000.0 * std::exp(-static_cast<double>(i) / 30.0) * std::sin(0.7 * static_cast<double>(i));
            out[(at + i) * 2] = Clip(v);
            // The right channel jumps from plus to minus after 72 samples, half of the 3 ms burst,
            // while the left carries the decaying tone.
            out[(at + i) * 2 + 1] = Clip(i < 72 ? 20000.0 : -20000.0);
        }
    }
    return out;
}

std::vector<int16_t> MusicLike(double seconds)
{
    // A chord that changes every half second over soft noise.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(-600.0, 600.0);
    const double chords[4][3] = {
        {261.6, 329.6, 392.0}, {220.0, 277.2, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    const size_t frames = static_cast<size_t>(seconds * 48000);
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        // Half seconds are counted and wrapped after four chords: at t = 1.3 s the product 2.6
        // truncates to 2, the third chord. The pattern repeats every 2 s.
        const double* chord = chords[static_cast<size_t>(t * 2.0) % 4];
        double v = 0.0;
        for (int n = 0; n < 3; ++n) {
            // Three partials of 3000 plus noise of at most 600 stay below 9600, so this material
            // never reaches the limits in Clip().
            v += 3000.0 * std::sin(2.0 * 3.14159265358979 * chord[n] * t);
        }
        out[i * 2] = Clip(v + noise(rng));
        out[i * 2 + 1] = Clip(0.8 * v + noise(rng));
    }
    return out;
}

bool HaveProgram(const char* name)
{
    // The shell's own lookup is used, so a program counts as present exactly when the commands in
    // these tests would find it.
    return KovTestRunProcess(std::string("command -v ") + name + " > /dev/null 2>&1") == 0;
}

// The runs a sound is judged in: both codecs, every route.
struct VerdictRun {
    const char* name;
    std::vector<std::string> args;
};

const VerdictRun kVerdictRuns[] = {
    {"Opus, route off", {"--metrics-route", "off"}},
    {"Opus, route on", {"--metrics-route", "on"}},
    {"Opus, route alternate", {"--metrics-route", "alternate"}},
    {"PCM (codec 0), device mode", {"--device-mode", "--codec", "0"}},
};

// Adds to the run fixture what judging real sound needs: test material written as WAV files, a run
// over all routes and codecs, and runs in which a chosen packet is lost or damaged on purpose.
class KovAudioHostVerdict : public KovAudioHostRun {
protected:
    // One run with the test hook's fault set (empty: none), cleared after it.
    int RunWithFault(const char* fault, const std::vector<std::string>& args)
    {
#ifdef _WIN32
        _putenv_s("KOV_HOST_TEST_FAULT", fault);
#else
        // The simulator is a child process and inherits the environment, so the variable has to be
        // set before Run() and in this process.
        setenv("KOV_HOST_TEST_FAULT", fault, 1);
#endif
        const int rc = Run(args);
#ifdef _WIN32
        // On Windows an empty value removes the variable, which is the counterpart of unsetenv
        // below.
        _putenv_s("KOV_HOST_TEST_FAULT", "");
#else
        unsetenv("KOV_HOST_TEST_FAULT");
#endif
        return rc;
    }
    // Plays and sends `file` in every run: each stream that arrived equals its
    // reference and the session is ok (a gap, which a loaded machine may
    // cause, is the only problem taken).
    void JudgeEverywhere(const std::string& file)
    {
        for (const VerdictRun& v : kVerdictRuns) {
            // The run is 2.5 s and the generated material 3 s long, so that material is not
            // repeated. The same file goes out through the speaker and in through the microphone.
            std::vector<std::string> args = {"--seconds", "2.5", "--sessions", "1", "--play", file, "--mic", file};
            args.insert(args.end(), v.args.begin(), v.args.end());
            const int rc = Run(args);
            ASSERT_TRUE(Completed(rc)) << v.name;
            const KovTestJson s = Report()["sessions"].items.at(0);
            for (const KovTestJson& p : s["problems"].items) {
                EXPECT_NE(std::string::npos, p.text.find("playback gaps")) << v.name << ": " << p.text;
            }
            const KovTestJson& play = s["playback"];
            int streams = 0;
            // Which of these streams exists depends on the route and the codec, so the ones
            // present are checked and counted. The count must not be zero, or a run in which
            // nothing arrived would pass.
            for (const char* key : {"heard", "heard_16k", "metrics_heard", "metrics_heard_play_format"}) {
                if (play[key]["present"].boolean) {
                    ++streams;
                    EXPECT_TRUE(play[key]["reference"]["matches"].boolean) << v.name << " " << key;
                    EXPECT_EQ(0, play[key]["reference"]["packets_differing"].number) << v.name << " " << key;
                }
            }
            EXPECT_GE(streams, 1) << v.name;
            EXPECT_TRUE(s["record"]["recorded"]["reference"]["matches"].boolean) << v.name;
            EXPECT_GT(s["record"]["recorded"]["reference"]["compared_frames"].number, 0) << v.name;
        }
    }
    std::string Material(const char* name, const std::vector<int16_t>& samples)
    {
        const std::string path = (m_dir / name).string();
        EXPECT_TRUE(WriteWav16(path, 48000, 2, samples));
        return path;
    }
};

TEST_F(KovAudioHostVerdict, SpeechIsOkOnEveryRouteAndCodec)
{
    if (!HaveProgram("espeak-ng")) {
        GTEST_SKIP() << "espeak-ng is missing (scripts/install-deps.sh installs it)";
    }
    // The WAV is used as espeak-ng writes it, so the simulator has to convert it to the session's
    // rate and channels as well.
    const std::string wav = (m_dir / "speech.wav").string();
    ASSERT_EQ(0, KovTestRunProcess("espeak-ng -w " + KovTestQuote(wav) +
                                   " 'The quick brown fox jumps over the lazy dog. Seven, eight, nine.'"));
    JudgeEverywhere(wav);
}

TEST_F(KovAudioHostVerdict, PinkNoiseIsOkOnEveryRouteAndCodec)
{
    // Noise through Opus keeps an SNR of a few dB only: the reference, not
    // the SNR, decides.
    JudgeEverywhere(Material("pink.wav", PinkNoise(3.0)));
}

TEST_F(KovAudioHostVerdict, ASweepIsOkOnEveryRouteAndCodec)
{
    JudgeEverywhere(Material("sweep.wav", Sweep(3.0)));
}

TEST_F(KovAudioHostVerdict, ShortTransientsAreOkOnEveryRouteAndCodec)
{
    JudgeEverywhere(Material("transients.wav", Transients(3.0)));
}

// The reverse of the tests above: a fault put in on purpose must be found, named precisely and
// charged to its own direction only.
TEST_F(KovAudioHostVerdict, ALostOrDamagedPacketFailsTheRightDirectionForTheRightReason)
{
    struct Case {
        const char* fault;
        const char* problemPart;  // a problem of the session must contain it
    };
    // One lost 20 ms packet at 48 kHz is 960 samples per channel. 2.5 s make the 125 packets named
    // in the second case, and the reported index equals the number given to the fault hook.
    const Case cases[] = {
        {"play-drop:40", "960 playback samples missing"},
        {"play-damage:40",
         "playback (client) is not what the plug-in should send: 1 of 125 packets differ from the reference "
         "packets (the first is packet 40)"},
        {"mic-drop:10", "960 recorded samples missing"},
        {"mic-damage:10", "recording is not what the client sent: "},
    };
    for (const Case& c : cases) {
        const int rc = RunWithFault(c.fault, {"--seconds", "2.5", "--sessions", "1"});
        // Completed() would accept either verdict; here only a failed run is right.
        EXPECT_EQ(1, rc) << c.fault;
        const KovTestJson s = Report()["sessions"].items.at(0);
        EXPECT_FALSE(s["ok"].boolean) << c.fault;
        bool found = false;
        for (const KovTestJson& p : s["problems"].items) {
            // The fault may bring further problems with it, so one that contains the expected text
            // is enough.
            found = found || p.text.find(c.problemPart) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.fault << ": " << Output();
        // The other direction is untouched.
        const bool play = std::string(c.fault).rfind("play", 0) == 0;
        // A fault in the playback leaves the recording to be checked, and the other way round.
        const KovTestJson& other = play ? s["record"]["recorded"] : s["playback"]["heard"];
        EXPECT_TRUE(other["reference"]["matches"].boolean) << c.fault;
    }
}

// Every second session is taken against the reference: the others are
// still decoded and judged on their sound and completeness, so a lost packet
// fails every session, and a damaged one only those compared.
TEST_F(KovAudioHostVerdict, SessionsNotComparedAreStillJudgedOnLossesAndSound)
{
    struct Case {
        const char* fault;
        const char* problemCompared;     // a problem of sessions 1 and 3; null: none but gaps
        const char* problemNotCompared;  // of session 2
    };
    const Case cases[] = {
        {"", nullptr, nullptr},
        {"play-drop:40", "960 playback samples missing", "960 playback samples missing"},
        {"play-damage:40", "1 of 100 packets differ from the reference packets (the first is packet 40)", nullptr},
    };
    for (const Case& c : cases) {
        // With --check-every 2 and three sessions, numbers 1 and 3 are compared with the reference
        // and number 2 is not. 2 s make the 100 packets in the expected text.
        const int rc = RunWithFault(c.fault, {"--seconds", "2", "--sessions", "3", "--check-every", "2", "--no-wav"});
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(Completed(rc)) << Output();
        const KovTestJson report = Report();
        ASSERT_EQ(3u, report["sessions"].items.size());
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i + 1);
            const KovTestJson& s = report["sessions"].items[i];
            const KovTestJson& heard = s["playback"]["heard"];
            // The index counts from 0, so 1 is session 2.
            const bool compared = i != 1;
            EXPECT_TRUE(heard["sound"].boolean);
            // Exactly one of built and skipped must be set, so a session left out is marked as
            // such and does not look like a comparison that failed.
            EXPECT_EQ(compared, heard["reference"]["built"].boolean);
            EXPECT_EQ(!compared, heard["reference"]["skipped"].boolean);
            // Gaps measure the machine's load (under Wine too): not asserted.
            // A loss also takes a compared stream away from its reference.
            const char* expected = compared ? c.problemCompared : c.problemNotCompared;
            bool found = false;
            for (const KovTestJson& p : s["problems"].items) {
                const bool mine = expected != nullptr && p.text.find(expected) != std::string::npos;
                found = found || mine;
                // When no problem is expected, only gaps are accepted. When one is expected,
                // others may stand beside it, as a lost packet also makes the stream differ from
                // its reference.
                EXPECT_TRUE(mine || p.text.find("playback gaps") != std::string::npos || expected != nullptr) << p.text;
            }
            // Works both ways: an expected problem has to be there, and session 2 must not report
            // the damaged packet, which only a comparison can reveal.
            EXPECT_EQ(expected != nullptr, found) << Output();
            if (!compared) {
                EXPECT_EQ(0, heard["reference"]["compared_frames"].number);
                ASSERT_FALSE(s["notes"].items.empty());
                EXPECT_EQ("playback judged on its sound, gaps and completeness only: this run takes only some sessions "
                          "against the reference (--check-every)",
                          s["notes"].items[0].text);
            } else if (*c.fault == '\0') {
                ExpectMatchesItsReference(heard, "playback");
            }
        }
    }
}

TEST_F(KovAudioHostVerdict, ABadFaultHookIsAUsageError)
{
#ifndef _WIN32
    // The fault lacks its ":number". It has to be refused before the run, as a hook ignored in
    // silence would let a fault test pass or fail for no visible reason.
    setenv("KOV_HOST_TEST_FAULT", "play-drop", 1);
    EXPECT_EQ(2, Run({"--seconds", "0.5"}));
    unsetenv("KOV_HOST_TEST_FAULT");
    EXPECT_NE(std::string::npos, Output().find("KOV_HOST_TEST_FAULT: fault 'play-drop': a packet number is needed"))
        << Output();
#endif
}

// The OpusHead pre-skip of an Ogg Opus file; -1 when there is none.
int PreSkipOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(200, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    // The identification header is the first packet of an Ogg Opus stream, so it lies within the
    // first 200 bytes. The check below makes sure that both bytes of the value are inside the
    // buffer.
    const size_t at = head.find("OpusHead");
    if (at == std::string::npos || at + 12 > head.size()) {
        return -1;
    }
    // The value is little-endian at offset 10 from the magic, so the bytes 0x78 0x00 give 120. The
    // casts keep a byte above 127 from turning negative.
    return static_cast<unsigned char>(head[at + 10]) | (static_cast<unsigned char>(head[at + 11]) << 8);
}

TEST_F(KovAudioHostVerdict, SavedOpusStreamsDecodeWithOpusdecToTheHeardWav)
{
    if (!HaveProgram("opusdec")) {
        GTEST_SKIP() << "opus-tools are missing (scripts/install-deps.sh installs them)";
    }
    const std::filesystem::path opusDir = m_dir / "opus";
    ASSERT_TRUE(Completed(Run({"--seconds", "2", "--sessions", "2", "--save-opus", opusDir.string(), "--play",
                               Material("music.wav", MusicLike(2.0))})));
    for (int session = 1; session <= 2; ++session) {
        const std::string name = "session" + std::to_string(session) + "_heard";
        const std::string opus = (opusDir / (name + ".opus")).string();
        // Pre-skip: the encoder's look-ahead at 48 kHz, 2.5 ms.
        EXPECT_EQ(120, PreSkipOf(opus)) << opus;
        const std::string decoded = (m_dir / (name + "_opusdec.wav")).string();
        // Dither would add noise to the output, and the comparison below is sample for sample.
        ASSERT_EQ(0, KovTestRunProcess("opusdec --quiet --no-dither " + KovTestQuote(opus) + " " +
                                       KovTestQuote(decoded) + " > /dev/null 2>&1"));
        int channels = 0;
        int heardChannels = 0;
        const std::vector<int16_t> dec = ReadWav16(decoded, &channels);
        const std::vector<int16_t> heard = ReadWav16((m_dir / (name + ".wav")).string(), &heardChannels);
        ASSERT_EQ(2, channels);
        ASSERT_EQ(2, heardChannels);
        // opusdec drops the pre-skip and ends at the last granule: the rest is
        // the client's decode, sample for sample.
        ASSERT_EQ(heard.size(), dec.size() + 2 * 120) << name;
        EXPECT_TRUE(std::equal(dec.begin(), dec.end(), heard.begin() + 2 * 120)) << name;
    }
}

TEST_F(KovAudioHostVerdict, MicrophonePacketsFromOpusencAreRecordedAsOpusdecDecodesThem)
{
    if (!HaveProgram("opusenc") || !HaveProgram("opusdec")) {
        GTEST_SKIP() << "opus-tools are missing (scripts/install-deps.sh installs them)";
    }
    const std::string wav = Material("voice.wav", MusicLike(2.0));
    const std::string opus = (m_dir / "voice.opus").string();
    const std::string decoded = (m_dir / "voice_opusdec.wav").string();
    // What the microphone path takes: 48 kHz stereo (the input's), 20 ms packets.
    ASSERT_EQ(0, KovTestRunProcess("opusenc --quiet --framesize 20 " + KovTestQuote(wav) + " " + KovTestQuote(opus) +
                                   " > /dev/null 2>&1"));
    ASSERT_EQ(0, KovTestRunProcess("opusdec --quiet --no-dither " + KovTestQuote(opus) + " " + KovTestQuote(decoded) +
                                   " > /dev/null 2>&1"));
    // The run is longer than the 2 s file, so the simulator starts over with it. The comparison
    // below stops before that point.
    ASSERT_TRUE(Completed(Run({"--seconds", "3", "--sessions", "1", "--mic-opus", opus})));
    const KovTestJson s = Report()["sessions"].items.at(0);
    EXPECT_TRUE(s["record"]["recorded"]["reference"]["matches"].boolean);
    EXPECT_EQ(opus, Report()["mic_source"].text);
    int channels = 0;
    int recChannels = 0;
    const std::vector<int16_t> dec = ReadWav16(decoded, &channels);
    const std::vector<int16_t> rec = ReadWav16((m_dir / "session1_recorded.wav").string(), &recChannels);
    ASSERT_EQ(2, channels);
    ASSERT_EQ(2, recChannels);
    // The recording starts with the file's first packet and keeps its
    // pre-skip; past it, it is opusdec's output sample for sample, for as
    // long as the first pass through the file lasts.
    const size_t skip = static_cast<size_t>(PreSkipOf(opus)) * 2;
    // Besides asking for enough sound, this keeps the subtraction in the next line from wrapping
    // below zero.
    ASSERT_GT(rec.size(), skip + 48000 * 2) << "less than a second recorded";
    // Whichever is shorter sets the length: opusdec's output covers one pass through the file,
    // while the recording may go on into the next or end earlier.
    const size_t n = std::min(dec.size(), rec.size() - skip);
    EXPECT_TRUE(std::equal(dec.begin(), dec.begin() + static_cast<std::ptrdiff_t>(n), rec.begin() + skip));
}

TEST_F(KovAudioHostVerdict, AnOggOpusMicrophoneFileIsCheckedBeforeTheRun)
{
    if (!HaveProgram("opusenc")) {
        GTEST_SKIP() << "opus-tools are missing (scripts/install-deps.sh installs them)";
    }
    std::vector<int16_t> mono = MusicLike(0.5);
    // Half of the interleaved stereo samples, 24000, make half a second of mono. What it sounds
    // like does not matter, since the file is refused for its channel count.
    mono.resize(mono.size() / 2);
    const std::string monoWav = (m_dir / "mono.wav").string();
    ASSERT_TRUE(WriteWav16(monoWav, 48000, 1, mono));
    const std::string stereoWav = Material("stereo.wav", MusicLike(0.5));
    auto encode = [&](const std::string& in, const std::string& name, const std::string& opts) {
        const std::string out = (m_dir / name).string();
        EXPECT_EQ(0, KovTestRunProcess("opusenc --quiet " + opts + " " + KovTestQuote(in) + " " + KovTestQuote(out) +
                                       " > /dev/null 2>&1"));
        return out;
    };
    const std::string good = encode(stereoWav, "good.opus", "--framesize 20");
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        bytes = text.str();
    }
    std::string damaged = bytes;
    // The exclusive or with a nonzero value always changes the byte, so the checksum of the Ogg
    // page it lies in no longer fits.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    struct Case {
        std::string path;
        const char* reasonPart;
    };
    const Case cases[] = {
        {WriteText("text.opus", "not an ogg file at all\n"), "no Ogg page (not an Ogg Opus file)"},
        {WriteText("empty.opus", ""), "no Ogg page (not an Ogg Opus file)"},
        {encode(monoWav, "mono.opus", "--framesize 20"), "1 channel(s); the microphone takes 2"},
        {encode(stereoWav, "10ms.opus", "--framesize 10"),
         "lasts 10.0 ms; the microphone takes 20.0 ms packets (opusenc --framesize 20)"},
        {WriteText("damaged.opus", damaged), "a damaged Ogg page"},
        {(m_dir / "missing.opus").string(), "No such file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(2, Run({"--seconds", "0.5", "--mic-opus", c.path})) << c.path;
        // Each message has to name the option and the file as well as the reason.
        EXPECT_NE(std::string::npos, Output().find("--mic-opus: " + c.path + ": ")) << Output();
        EXPECT_NE(std::string::npos, Output().find(c.reasonPart)) << c.path << ": " << Output();
    }
    // A folder for the saved streams that cannot be made is found first too.
    const std::string blocked = WriteText("a-file", "not a folder") + "/opus";
    EXPECT_EQ(2, Run({"--seconds", "0.5", "--save-opus", blocked}));
    EXPECT_NE(std::string::npos, Output().find("--save-opus: cannot write into the folder " + blocked)) << Output();
}

TEST_F(KovAudioHostVerdict, ResidentMemoryStaysFlatOverTheLengthOfARun)
{
#ifdef _WIN32
    GTEST_SKIP() << "two runs side by side use a POSIX shell";
#elif defined(KOV_TEST_TSAN)
    // The race detector's own shadow and mapped memory grow by about 4 MiB
    // over the extra 30 s while the program's heap stays put; the default and
    // AddressSanitizer builds guard the program's memory.
    GTEST_SKIP() << "the race detector's bookkeeping grows with the run";
#else
    // A run four times as long, side by side with the short one: the
    // analysis and the WAV files stream, so the peak barely moves. (Keeping
    // the heard, sent and recorded PCM of a run grew by about 17 MiB per
    // 30 s of two sessions.)
    auto command = [&](const char* seconds) {
        // Each run writes to its own folder, as both go on at the same time and would otherwise
        // overwrite each other's report.
        const std::filesystem::path dir = m_dir / (std::string("run") + seconds);
        std::filesystem::create_directories(dir);
        return KovTestQuote(KOV_HOST_EXE) + " --plugin " + KovTestQuote(KOV_PLUGIN_PATH) + " --out " +
               KovTestQuote(dir.string()) + " --sessions 2 --seconds " + seconds + " > " +
               KovTestQuote((dir / "output.txt").string()) + " 2>&1";
    };
    // Both runs start in the background and the shell waits for them, so the test takes about 40 s
    // and not 50.
    const std::string both = "(" + command("10") + ") & (" + command("40") + "); wait";
    // The exit code is not looked at, because a verdict spoiled by load does not matter here. A
    // run that failed to finish shows up when its report is parsed.
    KovTestRunProcess("sh -c " + KovTestQuote(both));
    auto peak = [&](const char* seconds) {
        std::ifstream in(m_dir / (std::string("run") + seconds) / "report.json");
        std::stringstream text;
        text << in.rdbuf();
        KovTestJson doc;
        EXPECT_TRUE(KovTestJson::Parse(text.str(), &doc)) << seconds << " s: " << text.str().substr(0, 200);
        return doc["total"]["load"]["peak_resident_bytes"].number;
    };
    const double short10 = peak("10");
    const double long40 = peak("40");
    // Makes sure that the memory was measured at all; two zeros would pass the comparison below.
    ASSERT_GT(short10, 0.0);
    // 4 MiB leaves room for ordinary variation between two processes and is still far below the
    // roughly 17 MiB that keeping 30 more seconds of sound would add.
    EXPECT_LT(long40 - short10, 4.0 * 1024 * 1024) << "10 s: " << short10 << " bytes, 40 s: " << long40 << " bytes";
#endif
}

}  // namespace

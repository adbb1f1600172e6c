// The codec-only reference of the capacity run: N streams, each a thread of
// its own that polls every 5 ms (KovSleep, as the play thread does) and
// encodes with libopus directly, at the codec library's settings, every
// 20 ms packet that has come due since its last pass (at most ten a pass).
// No rings, no plug-in, no transport: what the cores carry when the only work
// is the encode and the poll. Prints one JSON object: latency from a packet's
// due time to the end of its encode (p50/p99/max), gaps (a packet more than
// 60 ms after the one before), packets, and the process's busy cores.
// With --play the streams encode that file (read as the simulator reads its
// --play file), so that both sides encode the same sound: the encode's cost
// depends on the signal, by several per cent even between two tone pairs.
//
// usage: KovCodecOnlyDriver --streams N [--seconds S] [--complexity C] [--play FILE]
#include <opus/opus.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KovDateTime.h"
#include "KovHostWav.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrame = 960;  // 20 ms
constexpr int kBitrate = 96000;
constexpr int kPollMs = 5;
constexpr int kMaxPacketsPerPass = 10;
constexpr auto kPacket = std::chrono::milliseconds(20);
constexpr auto kPoll = std::chrono::milliseconds(kPollMs);
constexpr auto kGap = std::chrono::milliseconds(60);

struct Options {
    int streams = 0;
    double seconds = 10.0;
    int complexity = 5;
    std::string play;  // empty: the built-in tone pair
};

// One stream's results; written by its thread only, read after the join.
struct StreamResult {
    std::vector<float> latencyMs;  // reserved before the thread starts
    long gaps = 0;
    bool ok = false;
};

// One second of a tone pair, read by every stream when no file is given.
std::vector<opus_int16> MakeTone()
{
    std::vector<opus_int16> pcm(static_cast<size_t>(kRate) * kChannels);
    const double kTwoPi = 6.283185307179586;
    for (int i = 0; i < kRate; ++i) {
        pcm[2 * static_cast<size_t>(i)] = static_cast<opus_int16>(8000 * std::sin(kTwoPi * 500.0 * i / kRate));
        pcm[2 * static_cast<size_t>(i) + 1] = static_cast<opus_int16>(8000 * std::sin(kTwoPi * 750.0 * i / kRate));
    }
    return pcm;
}

// start: the stream's time zero, its first packet due one period later; pollStart: when its polls begin.
void RunStream(const Options& o, const std::vector<opus_int16>& tone, Clock::time_point start,
               Clock::time_point pollStart, StreamResult* r)
{
    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    if (enc == nullptr || err != OPUS_OK || opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(o.complexity)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(kBitrate)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0)) != OPUS_OK) {
        if (enc != nullptr) {
            opus_encoder_destroy(enc);
        }
        return;
    }
    const long packets = static_cast<long>(o.seconds * 50);
    const long framesPerTone = static_cast<long>(tone.size() / (static_cast<size_t>(kFrame) * kChannels));
    unsigned char out[4000];
    long next = 0;
    Clock::time_point last = start;
    std::this_thread::sleep_until(pollStart);
    while (next < packets) {
        KovSleep(kPollMs);
        for (int i = 0; i < kMaxPacketsPerPass && next < packets; ++i) {
            const Clock::time_point due = start + kPacket * (next + 1);
            if (Clock::now() < due) {
                break;
            }
            const opus_int16* pcm = tone.data() + static_cast<size_t>(next % framesPerTone) * kFrame * kChannels;
            if (opus_encode(enc, pcm, kFrame, out, sizeof out) < 0) {
                opus_encoder_destroy(enc);
                return;
            }
            const Clock::time_point done = Clock::now();
            r->latencyMs.push_back(std::chrono::duration<float, std::milli>(done - due).count());
            if (next > 0 && done - last > kGap) {
                ++r->gaps;
            }
            last = done;
            ++next;
        }
    }
    opus_encoder_destroy(enc);
    r->ok = true;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--play") {
            o->play = argv[i + 1];
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(argv[i + 1], &end);
        if (*end != '\0') {
            return false;
        }
        if (key == "--streams" && v >= 1 && v <= 4000) {
            o->streams = static_cast<int>(v);
        } else if (key == "--seconds" && v >= 0.1 && v <= 3600) {
            o->seconds = v;
        } else if (key == "--complexity" && v >= 0 && v <= 10) {
            o->complexity = static_cast<int>(v);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && o->streams > 0;
}

double Percentile(std::vector<float>& all, double q)
{
    if (all.empty()) {
        return 0.0;
    }
    const size_t k = std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
    return all[k];
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "usage: KovCodecOnlyDriver --streams N [--seconds S] [--complexity C] [--play FILE]\n");
        return 2;
    }
    std::vector<opus_int16> tone = MakeTone();
    if (!o.play.empty()) {
        std::string error;
        if (KovHostReadWav(o.play, kRate, kChannels, &tone, &error) != 0 ||
            tone.size() < static_cast<size_t>(kFrame) * kChannels) {
            std::fprintf(stderr, "KovCodecOnlyDriver: %s\n",
                         error.empty() ? (o.play + ": shorter than one packet").c_str() : error.c_str());
            return 2;
        }
    }
    std::vector<StreamResult> results(static_cast<size_t>(o.streams));
    for (auto& r : results) {
        r.latencyMs.reserve(static_cast<size_t>(o.seconds * 50) + 1);
    }
    // Streams start spread over one packet period, as sessions connected one after another would, and their
    // polls spread over one poll period, as the play threads of sessions loaded one after another are:
    // threads started back to back would otherwise poll together.
    const Clock::time_point t0 = Clock::now() + std::chrono::milliseconds(100);
    const double cpu0 = CpuSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < o.streams; ++i) {
        const auto phase = std::chrono::duration_cast<Clock::duration>(kPacket * i / o.streams);
        const auto pollPhase = std::chrono::duration_cast<Clock::duration>(kPoll * i / o.streams);
        threads.emplace_back(RunStream, std::cref(o), std::cref(tone), t0 + phase, t0 + pollPhase,
                             &results[static_cast<size_t>(i)]);
    }
    for (auto& t : threads) {
        t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::vector<float> all;
    long gaps = 0;
    int ok = 0;
    for (const auto& r : results) {
        all.insert(all.end(), r.latencyMs.begin(), r.latencyMs.end());
        gaps += r.gaps;
        ok += r.ok ? 1 : 0;
    }
    const size_t packets = all.size();
    const double p50 = Percentile(all, 0.50);
    const double p99 = Percentile(all, 0.99);
    const double max = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    std::printf("{\"streams\": %d, \"seconds\": %.1f, \"complexity\": %d, \"streams_ok\": %d, \"packets\": %zu, "
                "\"expected\": %ld, \"gaps\": %ld, \"latency_ms\": {\"p50\": %.3f, \"p99\": %.3f, \"max\": %.3f}, "
                "\"cpu_cores\": %.4f}\n",
                o.streams, o.seconds, o.complexity, ok, packets, static_cast<long>(o.seconds * 50) * o.streams, gaps,
                p50, p99, max, wall > 0 ? cpu / wall : 0.0);
    return ok == o.streams ? 0 : 1;
}

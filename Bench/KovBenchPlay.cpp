// The play path per packet (ring read, route query, optional conversion to
// 16 kHz mono, encode, send into the null host), per route and codec,
// against the bare codec work on the same frame.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "KovAudioCodec.h"
#include "KovAudioResample.h"
#include "KovBenchHarnesses.h"

namespace {

void PlayPath(benchmark::State& state, int codec, bool metrics)
{
    KovPacketHarness* h = KovBenchHarness(codec);
    if (h == nullptr) {
        state.SkipWithError("harness not ready");
        return;
    }
    h->host.metricsRoute = metrics;
    const std::vector<char> frame = KovHarnessFrame(48000, 2);
    h->FillSpeaker(frame, 4);  // warm-up
    for (int i = 0; i < 4; ++i) {
        h->PlayPacket();
    }
    int failed = 0;
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            h->FillSpeaker(frame, kKovBenchBatch);
            left = kKovBenchBatch;
            state.ResumeTiming();
        }
        --left;
        failed += h->PlayPacket() != 0 ? 1 : 0;
    }
    while (left-- > 0) {  // the timer has stopped: leave the ring empty
        h->PlayPacket();
    }
    if (failed != 0) {
        state.SkipWithError("a packet was not sent");
    }
}

// What the codec library costs for the same packet: the encoder alone on the
// ordinary route, the converter and the 16 kHz encoder on the metrics route.
void PlayBare(benchmark::State& state, int codec, bool metrics)
{
    const std::vector<char> frame = KovHarnessFrame(48000, 2);
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(codec));
    const int rate = metrics ? 16000 : 48000;
    if (enc == nullptr || enc->Init(1, metrics ? 1 : 2, rate, rate / 50) != 0) {
        state.SkipWithError("encoder");
        return;
    }
    void* rs = nullptr;
    const ResampleParam p = {2, 48000, 1, 16000};
    if (metrics && KovAudioResampleInit(&p, &rs) != 0) {
        state.SkipWithError("converter");
        return;
    }
    std::vector<char> rsBuf(3840);
    std::vector<char> out(5120);
    for (auto _ : state) {
        const char* in = frame.data();
        int inLen = static_cast<int>(frame.size());
        if (metrics) {
            int rsLen = static_cast<int>(rsBuf.size());
            KovAudioResampleConvert(rs, frame.data(), inLen, rsBuf.data(), &rsLen);
            in = rsBuf.data();
            inLen = rsLen;
        }
        int outLen = 0;
        benchmark::DoNotOptimize(enc->Encode(in, inLen, out.data(), static_cast<int>(out.size()), &outLen));
        benchmark::ClobberMemory();
    }
    if (rs != nullptr) {
        KovAudioResampleClose(rs);
    }
}

// The bare Opus encode of the ordinary route as a core that carries many
// sessions does it: state.range(0) encoders, each with its own input and
// output, one packet each in turn, so that an encoder's state has mostly left
// the caches by the time it encodes again.
void PlayBareRotating(benchmark::State& state)
{
    struct Stream {
        std::unique_ptr<AudioEncoder> enc;
        std::vector<char> in;
        std::vector<char> out = std::vector<char>(5120);
    };
    const std::vector<char> frame = KovHarnessFrame(48000, 2);
    std::vector<Stream> streams(static_cast<size_t>(state.range(0)));
    for (Stream& st : streams) {
        st.enc.reset(KovAudioCodecFactory::CreateEncoder(1));
        if (st.enc == nullptr || st.enc->Init(1, 2, 48000, 960) != 0) {
            state.SkipWithError("encoder");
            return;
        }
        st.in = frame;
    }
    size_t next = 0;
    for (auto _ : state) {
        Stream& st = streams[next];
        next = next + 1 == streams.size() ? 0 : next + 1;
        int outLen = 0;
        benchmark::DoNotOptimize(
            st.enc->Encode(st.in.data(), static_cast<int>(st.in.size()), st.out.data(), 5120, &outLen));
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(PlayPath, ordinary_codec0, 0, false)
    ->Name("Play/ordinary/codec0/path")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayBare, ordinary_codec0, 0, false)
    ->Name("Play/ordinary/codec0/bare")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayPath, metrics_codec0, 0, true)->Name("Play/metrics/codec0/path")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayBare, metrics_codec0, 0, true)->Name("Play/metrics/codec0/bare")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayPath, ordinary_codec1, 1, false)
    ->Name("Play/ordinary/codec1/path")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayBare, ordinary_codec1, 1, false)
    ->Name("Play/ordinary/codec1/bare")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayPath, metrics_codec1, 1, true)->Name("Play/metrics/codec1/path")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlayBare, metrics_codec1, 1, true)->Name("Play/metrics/codec1/bare")->Unit(benchmark::kMicrosecond);
BENCHMARK(PlayBareRotating)
    ->Name("Play/ordinary/codec1/bare_rotating")
    ->Arg(1)
    ->Arg(400)
    ->Unit(benchmark::kMicrosecond);

// Pieces on their own: the JSON builders of the configuration and command
// messages, one packet's ring write and ring read, and the cost every ring
// call shares when many threads call at once.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DaxWaveMapping.h"
#include "KovAudioServerCfg.h"
#include "KovBenchHarnesses.h"

namespace {

void BuildCfgJson(benchmark::State& state)
{
    KovAudioSvrCfg cfg;
    for (auto _ : state) {
        std::string text = cfg.BuildCfgJson();
        benchmark::DoNotOptimize(text.data());
    }
}

void BuildCmdJson(benchmark::State& state)
{
    KovAudioSvrCfg cfg;
    for (auto _ : state) {
        std::string text = cfg.BuildCmdJson(0x1403);
        benchmark::DoNotOptimize(text.data());
    }
}

// The plug-in's recording-ring write of one 3840-byte packet.
void RingWrite(benchmark::State& state)
{
    KovPacketHarness* h = KovBenchHarness(0);
    if (h == nullptr) {
        state.SkipWithError("harness not ready");
        return;
    }
    const std::vector<char> pcm = KovHarnessFrame(48000, 2);
    void* ring = h->info.GetRecordObj();
    h->DrainMicrophone();
    int left = kKovBenchBatch;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            h->DrainMicrophone();
            left = kKovBenchBatch;
            state.ResumeTiming();
        }
        --left;
        unsigned written = 0;
        DaxWaveAppMappingWrite(ring, pcm.data(), static_cast<unsigned>(pcm.size()), &written);
    }
    h->DrainMicrophone();
}

// The plug-in's playback-ring read of one 3840-byte packet.
void RingRead(benchmark::State& state)
{
    KovPacketHarness* h = KovBenchHarness(0);
    if (h == nullptr) {
        state.SkipWithError("harness not ready");
        return;
    }
    const std::vector<char> pcm = KovHarnessFrame(48000, 2);
    std::vector<char> buf(pcm.size());
    void* ring = h->info.GetPlayObj();
    DaxWaveAppMappingReadPositionEqualToWritePosition(ring);
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            h->FillSpeaker(pcm, kKovBenchBatch);
            left = kKovBenchBatch;
            state.ResumeTiming();
        }
        --left;
        unsigned got = 0;
        DaxWaveAppMappingRead(ring, buf.data(), static_cast<unsigned>(buf.size()), &got);
    }
    DaxWaveAppMappingReadPositionEqualToWritePosition(ring);
}

// A ring call refused at its handle check: what is left is what every call
// pays around its own work (counting the call, the fault guard's signal-mask
// call, the handle lookup), from 1 to 8 threads at once.
void RingRefusedCall(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(DaxWaveAppMappingSetWaveStatus(nullptr, 0));
    }
}

}  // namespace

BENCHMARK(BuildCfgJson)->Name("Json/BuildCfgJson");
BENCHMARK(BuildCmdJson)->Name("Json/BuildCmdJson");
BENCHMARK(RingWrite)->Name("Ring/write_3840");
BENCHMARK(RingRead)->Name("Ring/read_3840");
BENCHMARK(RingRefusedCall)->Name("Ring/refused_call")->ThreadRange(1, 8)->UseRealTime();

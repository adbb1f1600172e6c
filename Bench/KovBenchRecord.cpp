// The recording path per packet (HandleData: decode, conversion of 16 kHz
// mono packets, write into the recording ring), per marker and codec,
// against the bare decode (and conversion) of the same packet.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "KovAudioCodec.h"
#include "KovAudioResample.h"
#include "KovAudioServerRecord.h"
#include "KovAudioWire.h"
#include "KovBenchHarnesses.h"

namespace {

// Encodes one 20 ms packet up front, so that the timed loops only ever decode. The marker must
// match the frame: 16 kHz mono goes under the Rs marker, 48 kHz stereo under the play marker.
// Callers take an empty result as a failed set-up.
std::vector<unsigned char> MicPacket(int codec, bool metrics)
{
    return KovHarnessMicPacket(codec, metrics ? kKovPacketMarkerRs : kKovPacketMarkerPlay,
                               KovHarnessFrame(metrics ? 16000 : 48000, metrics ? 1 : 2));
}

void RecordPath(benchmark::State& state, int codec, bool metrics)
{
    KovPacketHarness* h = KovBenchHarness(codec);
    const std::vector<unsigned char> packet = MicPacket(codec, metrics);
    if (h == nullptr || packet.empty()) {
        state.SkipWithError("harness not ready");
        return;
    }
    h->DrainMicrophone();
    int failed = 0;
    // Counts the packets that still fit. The ring was just emptied, so a full batch is free: 128 x
    // 3840 = 491520 of 524288 bytes. At zero the ring is drained with the timer paused, so the
    // drain is not charged to the packets.
    int left = kKovBenchBatch;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            h->DrainMicrophone();
            left = kKovBenchBatch;
            state.ResumeTiming();
        }
        --left;
        failed += h->RecordPacket(packet) != 0 ? 1 : 0;
    }
    // The harness is shared, so the next benchmark must not find this one's audio in the ring.
    h->DrainMicrophone();
    // Checked once after the loop: a single failed packet marks the whole run as an error, and
    // KovBenchReporter then keeps it out of the ratio table.
    if (failed != 0) {
        state.SkipWithError("a packet was not handed on");
    }
}

// The decoder alone (ordinary packets), or the 16 kHz decoder and the
// converter (metrics packets), on the same packet and the same capacities.
void RecordBare(benchmark::State& state, int codec, bool metrics)
{
    const std::vector<unsigned char> packet = MicPacket(codec, metrics);
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(codec));
    if (packet.empty() || dec == nullptr || dec->Init(1, metrics ? 1 : 2, metrics ? 16000 : 48000) != 0) {
        state.SkipWithError("decoder");
        return;
    }
    // Stays null for ordinary packets, which need no converter; the close at the end depends on
    // that.
    void* rs = nullptr;
    const ResampleParam p = {1, 16000, 2, 48000};
    if (metrics && KovAudioResampleInit(&p, &rs) != 0) {
        state.SkipWithError("converter");
        return;
    }
    std::vector<char> out(kKovDecodeBufSize);
    std::vector<char> rsBuf(3840);
    // Parsed once, outside the timed loop, so the bare figure holds no header work, only the
    // decode of the codec bytes.
    const KovAudioPacketParsed parsed =
        KovAudioPacketParse(packet.data(), static_cast<uint32_t>(packet.size()), KovAudioPacketCheck::kStrict);
    if (parsed.verdict != KovAudioPacketVerdict::kOk) {
        state.SkipWithError("packet");
        return;
    }
    for (auto _ : state) {
        unsigned outLen = 0;
        benchmark::DoNotOptimize(dec->Decode(parsed.codec, parsed.codecBytes, out.data(), kKovDecodeBufSize, &outLen));
        if (metrics) {
            // Room in, converted length out, so it is set again on every pass. A 640-byte mono
            // frame at 16 kHz becomes 3840 bytes of 48 kHz stereo.
            int rsLen = static_cast<int>(rsBuf.size());
            KovAudioResampleConvert(rs, out.data(), static_cast<int>(outLen), rsBuf.data(), &rsLen);
        }
        benchmark::ClobberMemory();
    }
    if (rs != nullptr) {
        KovAudioResampleClose(rs);
    }
}

}  // namespace

// Each path needs a bare partner with the same name up to the last slash; PrintRatios pairs them
// by that text alone.
BENCHMARK_CAPTURE(RecordPath, ordinary_codec0, 0, false)
    ->Name("Record/ordinary/codec0/path")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordBare, ordinary_codec0, 0, false)
    ->Name("Record/ordinary/codec0/bare")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordPath, metrics_codec0, 0, true)
    ->Name("Record/metrics/codec0/path")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordBare, metrics_codec0, 0, true)
    ->Name("Record/metrics/codec0/bare")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordPath, ordinary_codec1, 1, false)
    ->Name("Record/ordinary/codec1/path")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordBare, ordinary_codec1, 1, false)
    ->Name("Record/ordinary/codec1/bare")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordPath, metrics_codec1, 1, true)
    ->Name("Record/metrics/codec1/path")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordBare, metrics_codec1, 1, true)
    ->Name("Record/metrics/codec1/bare")
    ->Unit(benchmark::kMicrosecond);

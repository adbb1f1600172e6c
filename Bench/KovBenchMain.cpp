// KovAudioBench: the plug-in's per-packet costs. Every benchmark drives the
// objects directly on the calling thread (no live worker), into the real
// wave rings and a null host. Ends with the path-to-codec ratio table.
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "DaxWaveHostControl.h"
#include "KovBenchHarnesses.h"
#include "KovBenchReport.h"
#include "KovLogger.h"

namespace {

void DiscardLog(const KovLogRecord* /*record*/, void* /*user*/) {}

// Built on first use, ended by KovBenchEndHarnesses: main thread only.
std::unique_ptr<KovPacketHarness> g_harnesses[2];

}  // namespace

KovPacketHarness* KovBenchHarness(int codec)
{
    if (codec < 0 || codec > 1) {
        return nullptr;
    }
    if (g_harnesses[codec] == nullptr) {
        g_harnesses[codec].reset(new KovPacketHarness(codec));
    }
    return g_harnesses[codec]->Ready() ? g_harnesses[codec].get() : nullptr;
}

int main(int argc, char** argv)
{
    // Rings of our own; log lines (set-up only: the per-packet level-4
    // lines are dropped at the default level 3) go nowhere.
    const std::string ns = "kovbench" + std::to_string(std::random_device{}());
    DaxWaveSetNamespace(ns.c_str());
    KovLoggerSetSink(DiscardLog, nullptr);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    KovBenchReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    // The sessions end here, while the ring library and the log sink are
    // still ours, not in the destructors at exit.
    KovBenchEndHarnesses();
    KovLoggerSetSink(nullptr, nullptr);
    return 0;
}

void KovBenchEndHarnesses()
{
    for (auto& h : g_harnesses) {
        h.reset();
    }
}

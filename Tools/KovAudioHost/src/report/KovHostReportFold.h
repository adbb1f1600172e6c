// The summary form of a run of many sessions: beyond kKovHostFoldAbove
// sessions the terminal table and the HTML page show the worst few sessions
// and the spread of the key numbers over all of them (the JSON report keeps
// every session). Pure functions of the results.
#ifndef KOV_HOST_REPORT_FOLD_H
#define KOV_HOST_REPORT_FOLD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KovHostResult.h"

// Runs of more sessions than this are folded.
constexpr size_t kKovHostFoldAbove = 20;
// Sessions a folded table shows.
constexpr size_t kKovHostFoldWorst = 5;
static_assert(kKovHostFoldWorst <= kKovHostFoldAbove, "a folded run has more sessions than it shows");

// One session's numbers as the tables show them.
struct KovHostSessionKeys {
    int sessionId = 0;
    bool ok = false;
    size_t problems = 0;
    uint64_t playPackets = 0;
    double latencyP50 = 0.0;  // ms
    double latencyP95 = 0.0;
    double latencyP99 = 0.0;
    double latencyMax = 0.0;
    uint64_t gaps = 0;
    uint64_t missing = 0;    // playback and recorded samples
    double playSnrDb = 0.0;  // +inf when bit-exact, NaN when not measured
    uint64_t micPackets = 0;
    double micSnrDb = 0.0;  // as playSnrDb
};

KovHostSessionKeys KovHostKeysOf(const KovHostSessionResult& r);

// Min, median, 95th percentile and max of one number over the sessions that
// have it (nearest rank).
struct KovHostSpread {
    std::string name;
    bool snr = false;  // dB; +inf for bit-exact
    int decimals = 1;  // 0 for counts
    size_t count = 0;
    double min = 0.0;
    double median = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

struct KovHostFold {
    bool folded = false;  // more than kKovHostFoldAbove sessions
    size_t ok = 0;
    size_t notOk = 0;
    // Indices into the results: every session in order, or when folded the
    // kKovHostFoldWorst worst, worst first (not ok, more problems, more gaps
    // and missing samples, lower SNR, higher p99 latency).
    std::vector<size_t> shown;
    std::vector<KovHostSessionKeys> keys;  // one per result, in order
    std::vector<KovHostSpread> spreads;    // filled when folded
};

KovHostFold KovHostFoldSessions(const std::vector<KovHostSessionResult>& sessions);

// One value of a spread as the tables write it.
std::string KovHostSpreadCell(const KovHostSpread& s, double v);
// An SNR as the tables write it: "inf", "-" (not measured) or "31.2".
std::string KovHostSnrCell(double db);

#endif  // KOV_HOST_REPORT_FOLD_H

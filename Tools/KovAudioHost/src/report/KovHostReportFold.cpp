/*
 * Turns session results into the numbers the tables show and, for a large run, picks the sessions
 * worth showing. KovHostFoldSessions first reduces each result to its keys; the ranking and the
 * spreads then read only those keys. NaN stands for an SNR that was not measured and +inf for a
 * bit-exact one, and the ranking, the spreads and the cell text each handle the two in their own
 * way. Nothing is kept between calls.
 */
#include "KovHostReportFold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "KovHostAnalysis.h"

namespace {

// NaN when no audio arrived or no SNR could be computed. The exact case needs its own value
// because snrDb is not computed when the noise is zero.
double SnrOf(const KovHostStreamReport& s)
{
    if (!s.present || !s.snr.valid) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return s.snr.exact ? std::numeric_limits<double>::infinity() : s.snr.snrDb;
}

// The lower of two SNRs, a missing one counting as the lowest.
double WorstSnr(const KovHostSessionKeys& k)
{
    // NaN would make the comparisons in Worse inconsistent, which the sort does not allow, so it
    // becomes -inf here: play 31.2 and mic NaN give -inf.
    const double play = std::isnan(k.playSnrDb) ? -std::numeric_limits<double>::infinity() : k.playSnrDb;
    const double mic = std::isnan(k.micSnrDb) ? -std::numeric_limits<double>::infinity() : k.micSnrDb;
    return std::min(play, mic);
}

// True when a is worse than b.
bool Worse(const KovHostSessionKeys& a, const KovHostSessionKeys& b)
{
    if (a.ok != b.ok) {
        return !a.ok;
    }
    if (a.problems != b.problems) {
        return a.problems > b.problems;
    }
    if (a.gaps + a.missing != b.gaps + b.missing) {
        return a.gaps + a.missing > b.gaps + b.missing;
    }
    if (WorstSnr(a) != WorstSnr(b)) {
        return WorstSnr(a) < WorstSnr(b);
    }
    if (a.latencyP99 != b.latencyP99) {
        return a.latencyP99 > b.latencyP99;
    }
    // The id settles full ties, because partial_sort does not keep equal entries in their old
    // order.
    return a.sessionId < b.sessionId;
}

template <typename F>
KovHostSpread SpreadOf(const char* name, int decimals, bool snr, const std::vector<KovHostSessionKeys>& keys, F&& value)
{
    std::vector<double> values;
    values.reserve(keys.size());
    for (const KovHostSessionKeys& k : keys) {
        const double v = value(k);
        // NaN drops out of the spread and of its count, while +inf stays, so one bit-exact session
        // makes the max inf.
        if (!std::isnan(v)) {
            values.push_back(v);
        }
    }
    KovHostSpread s;
    s.name = name;
    s.snr = snr;
    s.decimals = decimals;
    s.count = values.size();
    s.median = KovHostPercentile(&values, 50);
    s.p95 = KovHostPercentile(&values, 95);
    // Reading front and back as min and max relies on the order the percentile calls above leave
    // the vector in.
    s.min = values.empty() ? 0.0 : values.front();
    s.max = values.empty() ? 0.0 : values.back();
    return s;
}

std::vector<KovHostSpread> Spreads(const std::vector<KovHostSessionKeys>& keys)
{
    auto n = [](uint64_t v) { return static_cast<double>(v); };
    return {
        SpreadOf("play packets", 0, false, keys, [&](const KovHostSessionKeys& k) { return n(k.playPackets); }),
        SpreadOf("latency p50 (ms)", 1, false, keys, [](const KovHostSessionKeys& k) { return k.latencyP50; }),
        SpreadOf("latency p99 (ms)", 1, false, keys, [](const KovHostSessionKeys& k) { return k.latencyP99; }),
        SpreadOf("latency max (ms)", 1, false, keys, [](const KovHostSessionKeys& k) { return k.latencyMax; }),
        SpreadOf("gaps", 0, false, keys, [&](const KovHostSessionKeys& k) { return n(k.gaps); }),
        SpreadOf("missing samples", 0, false, keys, [&](const KovHostSessionKeys& k) { return n(k.missing); }),
        SpreadOf("SNR play (dB)", 1, true, keys, [](const KovHostSessionKeys& k) { return k.playSnrDb; }),
        SpreadOf("mic packets", 0, false, keys, [&](const KovHostSessionKeys& k) { return n(k.micPackets); }),
        SpreadOf("SNR mic (dB)", 1, true, keys, [](const KovHostSessionKeys& k) { return k.micSnrDb; }),
    };
}

}  // namespace

KovHostSessionKeys KovHostKeysOf(const KovHostSessionResult& r)
{
    KovHostSessionKeys k;
    k.sessionId = r.sessionId;
    k.ok = r.ok;
    k.problems = r.problems.size();
    k.playPackets = r.clock.packets;
    // A copy, since the percentile calls take the vector by pointer and back() below relies on the
    // order they leave.
    std::vector<double> latency = r.clock.latencyMs;
    k.latencyP50 = KovHostPercentile(&latency, 50);
    k.latencyP95 = KovHostPercentile(&latency, 95);
    k.latencyP99 = KovHostPercentile(&latency, 99);
    k.latencyMax = latency.empty() ? 0.0 : latency.back();
    k.gaps = r.clock.gaps;
    k.missing = r.missingPlayFrames + r.missingRecordFrames;
    // metricsHeard stands in when heard has no audio.
    k.playSnrDb = SnrOf(r.heard.present ? r.heard : r.metricsHeard);
    k.micPackets = r.client.micPackets;
    k.micSnrDb = SnrOf(r.recorded);
    return k;
}

KovHostFold KovHostFoldSessions(const std::vector<KovHostSessionResult>& sessions)
{
    KovHostFold f;
    f.keys.reserve(sessions.size());
    for (const KovHostSessionResult& r : sessions) {
        f.keys.push_back(KovHostKeysOf(r));
        (r.ok ? f.ok : f.notOk) += 1;
    }
    f.shown.resize(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) {
        f.shown[i] = i;
    }
    // Strictly more: 20 sessions are all shown in order and get no spreads, 21 are cut to the 5
    // worst.
    f.folded = sessions.size() > kKovHostFoldAbove;
    if (!f.folded) {
        return f;
    }
    // Only indices move, so keys stays aligned with the results. The middle iterator is in range
    // because a folded run has more than 20 entries.
    std::partial_sort(f.shown.begin(), f.shown.begin() + kKovHostFoldWorst, f.shown.end(),
                      [&](size_t a, size_t b) { return Worse(f.keys[a], f.keys[b]); });
    f.shown.resize(kKovHostFoldWorst);
    f.spreads = Spreads(f.keys);
    return f;
}

std::string KovHostSpreadCell(const KovHostSpread& s, double v)
{
    if (s.snr) {
        return KovHostSnrCell(v);
    }
    char text[32];
    // With one decimal, 20.992 is written as 21.0.
    std::snprintf(text, sizeof text, "%.*f", s.decimals, v);
    return text;
}

std::string KovHostSnrCell(double db)
{
    if (std::isnan(db)) {
        return "-";
    }
    if (std::isinf(db)) {
        return db > 0 ? "inf" : "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

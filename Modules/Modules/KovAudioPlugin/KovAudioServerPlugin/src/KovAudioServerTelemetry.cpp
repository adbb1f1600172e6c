/*
 * Gathers a session's audio counters and turns them into one log line per interval. Start zeroes
 * the counters and sets a deadline; from then on the session's threads add to them without locks,
 * and ReportIfDue empties them into the line once the deadline passes. Encode times are kept only
 * as bucket counts plus a maximum, so the percentiles are estimates read off bucket edges. Code
 * holding just a context reaches its counters through KovAudioSvrSessionTelemetry.
 */
#include "KovAudioServerTelemetry.h"

#include <cstdlib>

#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPlugin.h"

namespace {

constexpr long kMinIntervalMs = 100;
constexpr long kMaxIntervalMs = 3600000;

int64_t Ns(KovAudioSvrTelemetry::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The whole text must be a number in range: "500" gives 500, while "500ms", "50" or an overflowing
// value gives the default.
uint32_t IntervalFromEnvironment()
{
    const char* text = std::getenv("KOV_AUDIO_TELEMETRY_MS");
    if (text == nullptr || *text == '\0') {
        return KovAudioSvrTelemetry::kDefaultIntervalMs;
    }
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' && v >= kMinIntervalMs && v <= kMaxIntervalMs ? static_cast<uint32_t>(v)
                                                                      : KovAudioSvrTelemetry::kDefaultIntervalMs;
}

unsigned long long U(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

}  // namespace

void KovAudioSvrTelemetry::Clear()
{
    for (auto* c : {&m_sent, &m_refused, &m_idleDiscard, &m_starveDiscard, &m_encodeMaxUs, &m_micDecoded,
                    &m_recordStarts, &m_recordStops, &m_worstGapUs}) {
        Take(*c);
    }
    for (auto& b : m_encodeBuckets) {
        Take(b);
    }
    for (auto& d : m_micDrops) {
        Take(d);
    }
    // Zero marks "no packet yet", so the pause between two connections is not counted as a gap.
    m_lastSentNs.store(0, std::memory_order_relaxed);
}

void KovAudioSvrTelemetry::Start(Clock::time_point now)
{
    // Reports are held off while the counters and deadline change; m_active is set again last, so
    // whoever sees that store also sees the new deadline.
    m_active.store(false);
    Clear();
    const uint32_t interval = IntervalFromEnvironment();
    m_intervalMs.store(interval);
    m_dueNs.store(Ns(now) + static_cast<int64_t>(interval) * 1000000);
    m_active.store(true);
}

void KovAudioSvrTelemetry::PacketSent(Clock::time_point now)
{
    Add(m_sent, 1);
    const int64_t t = Ns(now);
    const int64_t last = m_lastSentNs.exchange(t, std::memory_order_relaxed);
    // The first packet after Start has no predecessor to measure from.
    if (last == 0 || t <= last) {
        return;
    }
    const auto gapUs = static_cast<uint64_t>((t - last) / 1000);
    if (gapUs > m_worstGapUs.load(std::memory_order_relaxed)) {
        m_worstGapUs.store(gapUs, std::memory_order_relaxed);
    }
}

void KovAudioSvrTelemetry::Encoded(Clock::duration took)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    const uint64_t v = us > 0 ? static_cast<uint64_t>(us) : 0;
    size_t i = 0;
    // An edge belongs to its own bucket: 100 us lands in index 3, 101 us in index 4, and anything
    // above 20000 us in the extra last one.
    while (i < kEncodeEdgesUs.size() && v > kEncodeEdgesUs[i]) {
        ++i;
    }
    Add(m_encodeBuckets[i], 1);
    if (v > m_encodeMaxUs.load(std::memory_order_relaxed)) {
        m_encodeMaxUs.store(v, std::memory_order_relaxed);
    }
}

void KovAudioSvrTelemetry::MicDropped(KovAudioSvrMicDrop why)
{
    const auto i = static_cast<size_t>(why);
    if (i < m_micDrops.size()) {
        Add(m_micDrops[i], 1);
    }
}

uint32_t KovAudioSvrTelemetry::EncodePercentileUs(const std::array<uint64_t, kEncodeEdgesUs.size() + 1>& counts,
                                                  uint64_t total, double q, uint32_t maxUs) const
{
    if (total == 0) {
        return 0;
    }
    // Adding just under 1 before truncating rounds the rank up: 3 encodes at q 0.50 give 1.5, so
    // rank 2.
    const auto rank = static_cast<uint64_t>(q * static_cast<double>(total) + 0.999999);
    uint64_t seen = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        seen += counts[i];
        if (seen >= rank) {
            // One encode of 60 us sits in the bucket ending at 75, so the maximum, 60, is returned
            // instead.
            return i < kEncodeEdgesUs.size() && kEncodeEdgesUs[i] < maxUs ? kEncodeEdgesUs[i] : maxUs;
        }
    }
    return maxUs;
}

bool KovAudioSvrTelemetry::Due(Clock::time_point now) const
{
    return m_active.load() && Ns(now) >= m_dueNs.load();
}

bool KovAudioSvrTelemetry::ReportIfDue(Clock::time_point now, int32_t sessionId, int complexity, bool force)
{
    const int64_t t = Ns(now);
    if (!m_active.load() || (!force && t < m_dueNs.load())) {
        return false;
    }
    const uint32_t interval = m_intervalMs.load();
    // Counted from now rather than from the old deadline, so a late report is not followed by a
    // burst of catch-up lines.
    m_dueNs.store(t + static_cast<int64_t>(interval) * 1000000);
    std::array<uint64_t, kEncodeEdgesUs.size() + 1> counts{};
    uint64_t encodes = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        // Each counter is swapped with zero in one step, so an addition made meanwhile goes into
        // this line or the next, never lost. The counters are taken one after another, so the line
        // is no single snapshot.
        counts[i] = Take(m_encodeBuckets[i]);
        encodes += counts[i];
    }
    const auto maxUs = static_cast<uint32_t>(Take(m_encodeMaxUs));
    const uint64_t gapUs = Take(m_worstGapUs);
    std::array<uint64_t, static_cast<size_t>(KovAudioSvrMicDrop::kCount)> drops{};
    for (size_t i = 0; i < drops.size(); ++i) {
        drops[i] = Take(m_micDrops[i]);
    }
    // The drops columns follow the order of KovAudioSvrMicDrop; a change to that enum must be
    // matched here. A gap of 25400 us prints as 25.400.
    KOV_LOG("KovAudioSvrTelemetry::ReportIfDue", kKovLogInfo,
            "audio svr sessionID[%d] telemetry interval_ms=%u sent=%llu refused=%llu idle_discard_bytes=%llu "
            "starve_discard_bytes=%llu worst_gap_ms=%llu.%03llu encodes=%llu encode_p50_us=%u encode_p99_us=%u "
            "encode_max_us=%u complexity=%d mic_decoded=%llu mic_drop_policy=%llu mic_drop_length=%llu "
            "mic_drop_decode=%llu mic_drop_frames=%llu mic_drop_convert=%llu record_starts=%llu "
            "record_stops=%llu",
            static_cast<int>(sessionId), interval, U(Take(m_sent)), U(Take(m_refused)), U(Take(m_idleDiscard)),
            U(Take(m_starveDiscard)), U(gapUs / 1000), U(gapUs % 1000), U(encodes),
            EncodePercentileUs(counts, encodes, 0.50, maxUs), EncodePercentileUs(counts, encodes, 0.99, maxUs), maxUs,
            complexity, U(Take(m_micDecoded)), U(drops[0]), U(drops[1]), U(drops[2]), U(drops[3]), U(drops[4]),
            U(Take(m_recordStarts)), U(Take(m_recordStops)));
    return true;
}

KovAudioSvrTelemetry& KovAudioSvrSessionTelemetry(KovContext* ctx)
{
    static KovAudioSvrTelemetry unattached;
    // A null context, module data or info ends at the shared instance, so callers can count
    // without checking.
    auto* data = ctx != nullptr ? static_cast<AudioSvrPluginData*>(ctx->moduleData) : nullptr;
    return data != nullptr && data->info != nullptr ? data->info->GetTelemetry() : unattached;
}

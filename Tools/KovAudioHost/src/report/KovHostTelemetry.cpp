/*
 * Collects the plug-in's telemetry from its log lines. OnLine sorts lines by the name of the
 * logging function: complexity changes go into run-wide counters, telemetry lines go through
 * ParseLine and are added to the slot of their session. The getters read the same state under
 * m_lock, while parsing runs outside it. Session ids start at 1, slots at 0.
 */
#include "KovHostTelemetry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kTelemetryFunction = "KovAudioSvrTelemetry::ReportIfDue";
constexpr const char* kComplexityFunction = "KovCodecLoadController::Apply";

// The value after "key=" in text as an unsigned count; false when absent or
// not a number.
bool Count(const char* text, const char* key, uint64_t* value)
{
    const size_t keyLen = std::strlen(key);
    // A hit counts only as a whole key, so "sent" inside "x_sent=3" is passed over and the search
    // goes on one character later.
    for (const char* at = std::strstr(text, key); at != nullptr; at = std::strstr(at + 1, key)) {
        const bool starts = at == text || at[-1] == ' ';
        if (!starts || at[keyLen] != '=') {
            continue;
        }
        const char* digits = at + keyLen + 1;
        // strtoull would accept leading spaces and a sign, turning -1 into a huge count, so the
        // first character must be a digit.
        if (*digits < '0' || *digits > '9') {
            return false;
        }
        char* end = nullptr;
        *value = std::strtoull(digits, &end, 10);
        return end != digits;
    }
    return false;
}

// A negative number becomes -1, which Add treats as no level; otherwise 0 to 10 is accepted, so 11
// fails.
bool Signed(const char* text, const char* key, int* value)
{
    uint64_t magnitude = 0;
    const std::string negative = std::string(key) + "=-";
    if (std::strstr(text, negative.c_str()) != nullptr) {
        *value = -1;
        return true;
    }
    if (!Count(text, key, &magnitude) || magnitude > 10) {
        return false;
    }
    *value = static_cast<int>(magnitude);
    return true;
}

// "worst_gap_ms=20.992": the milliseconds with their three decimals.
bool Millis(const char* text, const char* key, double* value)
{
    // The leading space keeps a longer key with the same ending from matching; it also means the
    // key must have a space before it in text.
    const std::string token = std::string(" ") + key + "=";
    const char* at = std::strstr(text, token.c_str());
    if (at == nullptr) {
        return false;
    }
    const char* digits = at + token.size();
    char* end = nullptr;
    *value = std::strtod(digits, &end);
    return end != digits && *value >= 0.0;
}

}  // namespace

// Folds one line into the running summary: counts add up, gap and encode times keep the highest
// value. encodeP50Us is therefore the worst p50 of a line, not the median over all encodes.
void KovHostTelemetrySummary::Add(const KovHostTelemetrySummary& l)
{
    lines += 1;
    sent += l.sent;
    refused += l.refused;
    idleDiscardBytes += l.idleDiscardBytes;
    starveDiscardBytes += l.starveDiscardBytes;
    worstGapMs = std::max(worstGapMs, l.worstGapMs);
    encodes += l.encodes;
    encodeP50Us = std::max(encodeP50Us, l.encodeP50Us);
    encodeP99Us = std::max(encodeP99Us, l.encodeP99Us);
    encodeMaxUs = std::max(encodeMaxUs, l.encodeMaxUs);
    // A negative complexityMin means no level seen yet. From there, levels 10, 8 and -1 give min 8
    // and last -1: a negative level skips min and max but still becomes complexityLast.
    if (l.complexityLast >= 0) {
        complexityMin = complexityMin < 0 ? l.complexityLast : std::min(complexityMin, l.complexityLast);
        complexityMax = std::max(complexityMax, l.complexityLast);
    }
    complexityLast = l.complexityLast;
    micDecoded += l.micDecoded;
    micDropPolicy += l.micDropPolicy;
    micDropLength += l.micDropLength;
    micDropDecode += l.micDropDecode;
    micDropFrames += l.micDropFrames;
    micDropConvert += l.micDropConvert;
    recordStarts += l.recordStarts;
    recordStops += l.recordStops;
}

// The slots are made once, one per session; a negative count gives none.
KovHostTelemetry::KovHostTelemetry(int sessions) : m_sessions(static_cast<size_t>(std::max(sessions, 0))) {}

// On false, f may be partly filled, since the chain of fields stops at the first one that is
// absent or malformed. Each field is searched from the start, so their order in the line does not
// matter.
bool KovHostTelemetry::ParseLine(const char* text, int* sessionId, KovHostTelemetrySummary* f)
{
    constexpr const char* kPrefix = "audio svr sessionID[";
    if (text == nullptr || std::strncmp(text, kPrefix, std::strlen(kPrefix)) != 0) {
        return false;
    }
    char* end = nullptr;
    const long id = std::strtol(text + std::strlen(kPrefix), &end, 10);
    if (end == nullptr || std::strncmp(end, "] telemetry ", 12) != 0 || id <= 0 || id > 0x7fffffff) {
        return false;
    }
    *sessionId = static_cast<int>(id);
    // The matched text is 12 characters long; stepping 11 keeps its last space, which Millis needs
    // in front of a key.
    const char* fields = end + 11;  // from the space before the first key
    const bool ok =
        Count(fields, "sent", &f->sent) && Count(fields, "refused", &f->refused) &&
        Count(fields, "idle_discard_bytes", &f->idleDiscardBytes) &&
        Count(fields, "starve_discard_bytes", &f->starveDiscardBytes) &&
        Millis(fields, "worst_gap_ms", &f->worstGapMs) && Count(fields, "encodes", &f->encodes) &&
        Count(fields, "encode_p50_us", &f->encodeP50Us) && Count(fields, "encode_p99_us", &f->encodeP99Us) &&
        Count(fields, "encode_max_us", &f->encodeMaxUs) && Signed(fields, "complexity", &f->complexityLast) &&
        Count(fields, "mic_decoded", &f->micDecoded) && Count(fields, "mic_drop_policy", &f->micDropPolicy) &&
        Count(fields, "mic_drop_length", &f->micDropLength) && Count(fields, "mic_drop_decode", &f->micDropDecode) &&
        Count(fields, "mic_drop_frames", &f->micDropFrames) && Count(fields, "mic_drop_convert", &f->micDropConvert) &&
        Count(fields, "record_starts", &f->recordStarts) && Count(fields, "record_stops", &f->recordStops);
    f->lines = ok ? 1 : 0;
    return ok;
}

void KovHostTelemetry::OnLine(const char* function, const char* text)
{
    if (function == nullptr || text == nullptr) {
        return;
    }
    if (std::strcmp(function, kComplexityFunction) == 0) {
        // A line without " new[" still counts as a change but leaves the lowest level alone.
        int level = -1;
        const char* at = std::strstr(text, " new[");
        if (at != nullptr) {
            level = std::atoi(at + 5);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_complexityChanges;
        if (level >= 0 && (m_lowestComplexity < 0 || level < m_lowestComplexity)) {
            m_lowestComplexity = level;
        }
        return;
    }
    if (std::strcmp(function, kTelemetryFunction) != 0) {
        return;
    }
    int id = 0;
    KovHostTelemetrySummary line;
    // ParseLine accepts ids from 1 up, so id - 1 below cannot wrap; ids beyond the run's sessions
    // are dropped.
    if (!ParseLine(text, &id, &line) || static_cast<size_t>(id) > m_sessions.size()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions[static_cast<size_t>(id) - 1].Add(line);
}

// Returns a copy taken under the lock, so later lines do not alter it. An id outside the run gives
// a default summary.
KovHostTelemetrySummary KovHostTelemetry::Session(int sessionId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (sessionId <= 0 || static_cast<size_t>(sessionId) > m_sessions.size()) {
        return KovHostTelemetrySummary();
    }
    return m_sessions[static_cast<size_t>(sessionId) - 1];
}

uint64_t KovHostTelemetry::ComplexityChanges() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_complexityChanges;
}

// A negative value means no level has been read yet.
int KovHostTelemetry::LowestComplexity() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lowestComplexity;
}

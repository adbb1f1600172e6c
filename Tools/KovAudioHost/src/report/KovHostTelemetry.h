// The plug-in's per-session telemetry lines and the codec library's
// complexity changes, read from the log as it is written, summed per session
// for the report.
//
// Threads: OnLine on the logger's sink (any plug-in or simulator thread, one
// at a time or not: a lock of its own); the readers after the sessions ended,
// or at any time for a snapshot.
#ifndef KOV_HOST_TELEMETRY_H
#define KOV_HOST_TELEMETRY_H

#include <cstdint>
#include <mutex>
#include <vector>

// One telemetry line's fields, or the sum over a session's lines (counts
// summed, worst values the largest, complexity the range and the last).
struct KovHostTelemetrySummary {
    uint64_t lines = 0;
    uint64_t sent = 0;
    uint64_t refused = 0;
    uint64_t idleDiscardBytes = 0;
    uint64_t starveDiscardBytes = 0;
    double worstGapMs = 0.0;
    uint64_t encodes = 0;
    uint64_t encodeP50Us = 0;  // the largest of the lines'
    uint64_t encodeP99Us = 0;  // the largest of the lines'
    uint64_t encodeMaxUs = 0;
    int complexityMin = -1;  // -1: no line named one (PCM, or no line)
    int complexityMax = -1;
    int complexityLast = -1;
    uint64_t micDecoded = 0;
    uint64_t micDropPolicy = 0;
    uint64_t micDropLength = 0;
    uint64_t micDropDecode = 0;
    uint64_t micDropFrames = 0;
    uint64_t micDropConvert = 0;
    uint64_t recordStarts = 0;
    uint64_t recordStops = 0;

    // Adds one line's fields.
    void Add(const KovHostTelemetrySummary& line);
};

class KovHostTelemetry {
public:
    // Sessions 1..sessions are kept; lines of other ids are ignored.
    explicit KovHostTelemetry(int sessions);

    // One log line (its function name and text). Telemetry lines and the codec
    // library's complexity changes are kept; every other line is ignored.
    void OnLine(const char* function, const char* text);

    KovHostTelemetrySummary Session(int sessionId) const;
    uint64_t ComplexityChanges() const;
    int LowestComplexity() const;  // -1 when it never changed

    // Parses the text of one telemetry line. true with the session id and
    // the fields; false when the text is not one.
    static bool ParseLine(const char* text, int* sessionId, KovHostTelemetrySummary* fields);

private:
    mutable std::mutex m_lock;                        // guards everything below
    std::vector<KovHostTelemetrySummary> m_sessions;  // index: session id - 1
    uint64_t m_complexityChanges = 0;
    int m_lowestComplexity = -1;
};

#endif  // KOV_HOST_TELEMETRY_H

// Captures every record that reaches the host logger while it lives. One at a
// time per process (the logger sink is process-wide). Thread-safe.
#ifndef KOV_LOG_CAPTURE_H
#define KOV_LOG_CAPTURE_H

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "KovLogger.h"

struct KovLogLine {
    int level;
    std::string function;
    std::string text;
};

class KovLogCapture {
public:
    explicit KovLogCapture(int maxLevel = 4);
    ~KovLogCapture();
    KovLogCapture(const KovLogCapture&) = delete;
    KovLogCapture& operator=(const KovLogCapture&) = delete;

    std::vector<KovLogLine> Lines() const;
    std::vector<std::string> Texts() const;
    size_t Count(const std::string& text) const;
    bool Has(const std::string& text) const { return Count(text) > 0; }
    // Index of the first line with exactly this text at or after `from`, or -1.
    int IndexOf(const std::string& text, int from = 0) const;
    bool WaitFor(const std::string& text, size_t n = 1,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
    void Clear();

private:
    static void Sink(const KovLogRecord* record, void* user);

    mutable std::mutex m_lock;  // guards m_lines
    std::vector<KovLogLine> m_lines;
    int m_previousMaxLevel;
};

#endif  // KOV_LOG_CAPTURE_H

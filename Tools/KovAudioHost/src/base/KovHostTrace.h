// --trace: every message in either direction as one JSON object per line.
#ifndef KOV_HOST_TRACE_H
#define KOV_HOST_TRACE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "KovModuleMsg.h"

class KovHostTrace {
public:
    KovHostTrace() = default;
    ~KovHostTrace();
    KovHostTrace(const KovHostTrace&) = delete;
    KovHostTrace& operator=(const KovHostTrace&) = delete;

    // Opens (truncates) the file. 0, or -1 when it cannot be created.
    int Open(const std::string& path);
    // Flushes and closes. 0, or -1 when any line could not be written.
    int Close();
    bool IsOpen() const { return m_file != nullptr; }
    // Lines that could not be written in full so far (a full disk). Any thread.
    uint64_t WriteErrors() const { return m_errors.load(); }

    // One line: {"t_us":..,"session":..,"dir":"in"|"out", the six header words,
    // "payload_hex":".."}. The payload is the message's length bytes, at most
    // the 25676-byte payload area. Any thread; lines never interleave, and
    // nothing is allocated.
    void Write(int64_t tUs, int session, bool incoming, const ModuleMsg* msg);

    // The same line into a caller's buffer (for tests); returns its length
    // without the newline, or 0 when cap is too small.
    static size_t Format(char* out, size_t cap, int64_t tUs, int session, bool incoming, const ModuleMsg* msg);

private:
    std::mutex m_lock;
    FILE* m_file = nullptr;             // guarded by m_lock after Open
    std::atomic<uint64_t> m_errors{0};  // written under m_lock, read by anyone
};

#endif  // KOV_HOST_TRACE_H

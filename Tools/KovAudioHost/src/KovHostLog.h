// Where the plug-in's log lines go: a file, through the host logger's sink.
#ifndef KOV_HOST_LOG_H
#define KOV_HOST_LOG_H

#include <cstdio>
#include <mutex>
#include <string>

struct KovLogRecord;
class KovHostTelemetry;

class KovHostLogFile {
public:
    KovHostLogFile() = default;
    ~KovHostLogFile();  // restores the default sink, then closes
    KovHostLogFile(const KovHostLogFile&) = delete;
    KovHostLogFile& operator=(const KovHostLogFile&) = delete;

    // Opens (truncates) the file and installs the sink; every line also goes
    // to `telemetry` when given (it must outlive Close). 0, or -1.
    int Open(const std::string& path, KovHostTelemetry* telemetry = nullptr);
    // Restores the default sink and closes. 0, or -1 when any line could not
    // be written (a full disk).
    int Close();

private:
    static void Sink(const KovLogRecord* record, void* user);

    std::mutex m_lock;                        // one line at a time
    FILE* m_file = nullptr;                   // owned; guarded by m_lock while the sink is installed
    KovHostTelemetry* m_telemetry = nullptr;  // set by Open before the sink is installed
    bool m_failed = false;                    // guarded by m_lock
};

#endif  // KOV_HOST_LOG_H

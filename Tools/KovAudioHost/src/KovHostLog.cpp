/*
 * Writes each logger record as a timestamped line and passes it on to the telemetry object, if
 * there is one. Open installs the sink last, when the members are ready, and Close removes it
 * before the file goes away.
 */
#include "KovHostLog.h"

#include "KovHostTelemetry.h"
#include "KovHostTime.h"
#include "KovLogger.h"

KovHostLogFile::~KovHostLogFile()
{
    Close();
}

int KovHostLogFile::Open(const std::string& path, KovHostTelemetry* telemetry)
{
    Close();
    m_telemetry = telemetry;
    m_file = std::fopen(path.c_str(), "w");
    if (m_file == nullptr) {
        return -1;
    }
    m_failed = false;
    KovLoggerSetSink(&KovHostLogFile::Sink, this);
    return 0;
}

int KovHostLogFile::Close()
{
    if (m_file == nullptr) {
        return 0;
    }
    // After this call returns the logger never calls our sink again.
    KovLoggerSetSink(nullptr, nullptr);
    std::lock_guard<std::mutex> guard(m_lock);
    // Buffered lines may reach the disk only here, so a full disk can first show as a failing
    // fclose.
    if (std::fclose(m_file) != 0) {
        m_failed = true;
    }
    m_file = nullptr;
    return m_failed ? -1 : 0;
}

void KovHostLogFile::Sink(const KovLogRecord* record, void* user)
{
    auto* self = static_cast<KovHostLogFile*>(user);
    if (self == nullptr || record == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(self->m_lock);
    if (self->m_file == nullptr) {
        return;
    }
    // Microseconds become seconds: 1500000 prints as 1.500000. Null strings print as empty,
    // because %s must not get a null pointer.
    const int n =
        std::fprintf(self->m_file, "%10.6f [%d] %s: %s\n", static_cast<double>(KovHostNowUs()) / 1e6, record->level,
                     record->function != nullptr ? record->function : "", record->text != nullptr ? record->text : "");
    if (n < 0) {
        self->m_failed = true;
    }
    // Called with m_lock held, and with the record's pointers as they came, null included.
    if (self->m_telemetry != nullptr) {
        self->m_telemetry->OnLine(record->function, record->text);
    }
}

#include "KovHostLog.h"

#include "KovHostTime.h"
#include "KovLogger.h"

KovHostLogFile::~KovHostLogFile()
{
    Close();
}

int KovHostLogFile::Open(const std::string& path)
{
    Close();
    m_file = std::fopen(path.c_str(), "w");
    if (m_file == nullptr) {
        return -1;
    }
    KovLoggerSetSink(&KovHostLogFile::Sink, this);
    return 0;
}

void KovHostLogFile::Close()
{
    if (m_file == nullptr) {
        return;
    }
    // After this call returns the logger never calls our sink again.
    KovLoggerSetSink(nullptr, nullptr);
    std::lock_guard<std::mutex> guard(m_lock);
    std::fclose(m_file);
    m_file = nullptr;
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
    std::fprintf(self->m_file, "%10.6f [%d] %s: %s\n", static_cast<double>(KovHostNowUs()) / 1e6, record->level,
                 record->function != nullptr ? record->function : "", record->text != nullptr ? record->text : "");
}

/*
 * Collects log records in memory by installing itself as the logger's sink for as long as the
 * object lives. Records enter through the static sink function, which finds its object through the
 * user pointer and appends under the lock. The queries take the same lock, so a test can ask while
 * other threads are still logging, and waiting is plain polling of the count.
 */
#include "KovLogCapture.h"

#include <thread>

#include "KovLogger.h"

KovLogCapture::KovLogCapture(int maxLevel) : m_previousMaxLevel(KovLoggerGetMaxLevel())
{
    KovLoggerSetMaxLevel(maxLevel);
    KovLoggerSetSink(&KovLogCapture::Sink, this);
}

KovLogCapture::~KovLogCapture()
{
    // Detached first, because the sink holds a raw pointer to this object, whose members are
    // destroyed right after this body.
    KovLoggerSetSink(nullptr, nullptr);
    KovLoggerSetMaxLevel(m_previousMaxLevel);
}

void KovLogCapture::Sink(const KovLogRecord* record, void* user)
{
    auto* self = static_cast<KovLogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->m_lock);
    // A std::string must not be built from a null pointer, so a missing function or text becomes
    // an empty string.
    self->m_lines.push_back(
        KovLogLine{record->level, record->function ? record->function : "", record->text ? record->text : ""});
}

std::vector<KovLogLine> KovLogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

std::vector<std::string> KovLogCapture::Texts() const
{
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
        out.push_back(line.text);
    }
    return out;
}

size_t KovLogCapture::Count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const auto& line : m_lines) {
        n += line.text == text ? 1 : 0;
    }
    return n;
}

int KovLogCapture::IndexOf(const std::string& text, int from) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = static_cast<size_t>(from); i < m_lines.size(); ++i) {
        if (m_lines[i].text == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool KovLogCapture::WaitFor(const std::string& text, size_t n, std::chrono::milliseconds deadline) const
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The count is checked before the clock, so even a zero deadline gets one look, and n = 0
    // succeeds at once.
    while (Count(text) < n) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void KovLogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.clear();
}

#include <windows.h>
// (windows.h first)
#include <chrono>

#include "KovAudioServerWorker.h"

KovAudioSvrStopSignal::KovAudioSvrStopSignal()
    : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_wakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

KovAudioSvrStopSignal::~KovAudioSvrStopSignal()
{
    if (m_event != nullptr) {
        CloseHandle(m_event);
    }
    if (m_wakeEvent != nullptr) {
        CloseHandle(m_wakeEvent);
    }
}

void KovAudioSvrStopSignal::Wake()
{
    m_wakes.fetch_add(1);
    if (m_wakeEvent != nullptr) {
        SetEvent(m_wakeEvent);
    }
}

// As Sleep, and also ends once the wake count differs from `seen`. A set wake
// event left from an earlier wake only makes the loop look at the count again.
// Without both events it sleeps the full time.
bool KovAudioSvrStopSignal::SleepUnlessWoken(int milliseconds, uint32_t seen)
{
    if (m_event == nullptr || m_wakeEvent == nullptr) {
        return Sleep(milliseconds);
    }
    HANDLE events[2] = {m_event, m_wakeEvent};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        if (m_wakes.load() != seen) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(left)) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return WaitForSingleObject(m_event, 0) != WAIT_OBJECT_0 && m_wakes.load() == seen;
}

void KovAudioSvrStopSignal::Arm()
{
    if (m_event != nullptr) {
        ResetEvent(m_event);
    }
}

void KovAudioSvrStopSignal::Raise()
{
    if (m_event != nullptr) {
        SetEvent(m_event);
    }
}

// At least `milliseconds` on the steady clock unless raised first; false when
// the signal ended it. Without an event it sleeps the full time.
bool KovAudioSvrStopSignal::Sleep(int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (m_event == nullptr) {
            ::Sleep(static_cast<DWORD>(left));
        } else if (WaitForSingleObject(m_event, static_cast<DWORD>(left)) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return m_event == nullptr || WaitForSingleObject(m_event, 0) != WAIT_OBJECT_0;
}

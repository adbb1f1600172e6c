#include <windows.h>
// (windows.h first)
#include <chrono>

#include "KovAudioServerWorker.h"

KovAudioSvrStopSignal::KovAudioSvrStopSignal() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

KovAudioSvrStopSignal::~KovAudioSvrStopSignal()
{
    if (m_event != nullptr) {
        CloseHandle(m_event);
    }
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

// Windows: Sleep() ends on the system timer's tick, 15.6 ms unless some process
// raised its resolution, so a 5 ms poll would become a 15.6 ms one. A
// high-resolution waitable timer (one per thread, reused) wakes on time; where
// the system refuses that flag, the process raises the timer resolution to
// 1 ms once and sleeps with Sleep().
#include "KovDateTime.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <chrono>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's timer: created on its first sleep, closed when the thread ends.
class KovThreadTimer {
public:
    KovThreadTimer()
        : m_timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS))
    {
    }
    ~KovThreadTimer()
    {
        if (m_timer != nullptr) {
            CloseHandle(m_timer);
        }
    }
    KovThreadTimer(const KovThreadTimer&) = delete;
    KovThreadTimer& operator=(const KovThreadTimer&) = delete;

    // Waits about `remaining`; false when the timer cannot be used.
    bool Wait(Clock::duration remaining)
    {
        if (m_timer == nullptr) {
            return false;
        }
        const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count() / 100 + 1;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ticks);  // negative: relative, in 100 ns units
        if (!SetWaitableTimerEx(m_timer, &due, 0, nullptr, nullptr, nullptr, 0)) {
            return false;
        }
        // The timer is ours and armed: the bound only guards against a broken system.
        const DWORD bound = static_cast<DWORD>(ticks / 10000) + 1000;
        return WaitForSingleObject(m_timer, bound) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_timer;
};

// Raised once for the process and kept: timeEndPeriod would undo it for every
// thread that still sleeps.
void RaiseTimerResolution()
{
    static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)raised;
}

void SleepWithTicks(Clock::duration remaining)
{
    RaiseTimerResolution();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count() + 1;
    Sleep(static_cast<DWORD>(ms));
}

}  // namespace

extern "C" void KovSleep(int milliseconds)
{
    if (milliseconds <= 0) {
        return;
    }
    thread_local KovThreadTimer timer;
    // The steady clock decides: never shorter than asked, whatever the timer did.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (!timer.Wait(deadline - now)) {
            SleepWithTicks(deadline - now);
        }
    }
}

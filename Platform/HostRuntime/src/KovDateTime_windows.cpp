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

// The calling thread's timer: created on its first sleep and kept in a
// fiber-local slot, whose callback closes it when the thread ends. Not a
// thread_local with a destructor: under the MinGW toolchain's emulated TLS
// that destructor ran on storage already given back and closed a stale
// handle value, by then another object's (a worker's thread handle, whose
// join then never ended).
const HANDLE kNoTimer = INVALID_HANDLE_VALUE;  // the slot's mark: this thread cannot have one

void WINAPI CloseThreadTimer(void* timer)
{
    if (timer != nullptr && timer != kNoTimer) {
        CloseHandle(timer);
    }
}

// The slot, allocated once for the process and never freed (threads of the
// host may end at any time, each running the callback).
DWORD TimerSlot()
{
    static const DWORD slot = FlsAlloc(CloseThreadTimer);
    return slot;
}

// The calling thread's timer, or null when it has none.
HANDLE ThreadTimer()
{
    const DWORD slot = TimerSlot();
    if (slot == FLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    HANDLE timer = FlsGetValue(slot);
    if (timer == nullptr) {
        timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (timer == nullptr) {
            timer = kNoTimer;
        }
        if (!FlsSetValue(slot, timer)) {
            CloseThreadTimer(timer);
            return nullptr;
        }
    }
    return timer == kNoTimer ? nullptr : timer;
}

// Waits about `remaining` on the thread's timer; false when it has none or it cannot be used.
bool WaitOnTimer(Clock::duration remaining)
{
    const HANDLE timer = ThreadTimer();
    if (timer == nullptr) {
        return false;
    }
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count() / 100 + 1;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ticks);  // negative: relative, in 100 ns units
    if (!SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0)) {
        return false;
    }
    // The timer is ours and armed: the bound only guards against a broken system.
    const DWORD bound = static_cast<DWORD>(ticks / 10000) + 1000;
    return WaitForSingleObject(timer, bound) == WAIT_OBJECT_0;
}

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
    // The steady clock decides: never shorter than asked, whatever the timer did.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (!WaitOnTimer(deadline - now)) {
            SleepWithTicks(deadline - now);
        }
    }
}

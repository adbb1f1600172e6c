/*
 * Reads thread CPU clocks with clock_gettime. CaptureCurrent stores the calling thread's clock id,
 * which Seconds can then read from another thread; without a capture it gives 0.
 */
#include <pthread.h>
#include <time.h>

#include "KovHostThreadCpu.h"

namespace {

double SecondsOf(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0) {
        return 0.0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

double KovHostThreadCpuSeconds()
{
    return SecondsOf(CLOCK_THREAD_CPUTIME_ID);
}

// The stored clock id is a plain value, so there is nothing to release.
KovHostThreadClock::~KovHostThreadClock() = default;

bool KovHostThreadClock::CaptureCurrent()
{
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
        return false;
    }
    m_handle = static_cast<intptr_t>(clock);
    m_valid = true;
    return true;
}

double KovHostThreadClock::Seconds() const
{
    return m_valid ? SecondsOf(static_cast<clockid_t>(m_handle)) : 0.0;
}

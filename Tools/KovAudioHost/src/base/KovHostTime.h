// Monotonic time of the host simulator, in microseconds since the first call,
// and the wall-clock time of the report.
#ifndef KOV_HOST_TIME_H
#define KOV_HOST_TIME_H

#include <chrono>
#include <cstdint>
#include <string>

using KovHostSteadyClock = std::chrono::steady_clock;

// Microseconds on the steady clock since a process-wide origin fixed at the
// first call. Thread-safe (the origin is a function-local static).
inline int64_t KovHostNowUs()
{
    static const KovHostSteadyClock::time_point origin = KovHostSteadyClock::now();
    return std::chrono::duration_cast<std::chrono::microseconds>(KovHostSteadyClock::now() - origin).count();
}

// The steady-clock time point of a KovHostNowUs value, for sleep_until.
inline KovHostSteadyClock::time_point KovHostTimePointOf(int64_t us)
{
    const int64_t now = KovHostNowUs();
    return KovHostSteadyClock::now() + std::chrono::microseconds(us - now);
}

// Now in UTC to the millisecond, "2026-12-24T04:32:29.123Z"; empty when the
// clock cannot be broken down. Host thread only (gmtime).
std::string KovHostUtcNow();

#endif  // KOV_HOST_TIME_H

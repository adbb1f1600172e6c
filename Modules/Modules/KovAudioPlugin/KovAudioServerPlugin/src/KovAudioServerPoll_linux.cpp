#include "KovAudioServerPoll.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace {

// The kernel may wake a poll this much after its grid point, which lets it
// serve neighbouring expiries with one interrupt; small against the period.
constexpr unsigned long kTimerSlackNs = 500000UL;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// The first point offset + k * period strictly after t (t >= offset).
int64_t NextGridPoint(int64_t t, int64_t period, int64_t offset)
{
    return ((t - offset) / period + 1) * period + offset;
}

}  // namespace

KovAudioSvrPoll::KovAudioSvrPoll(int periodMs, int32_t sessionId) : m_periodMs(periodMs)
{
    if (periodMs > 0) {
        const int32_t slot = sessionId % periodMs;
        m_offsetNs = static_cast<int64_t>(slot < 0 ? slot + periodMs : slot) * kNsPerMs;
    }
}

void KovAudioSvrPoll::Begin()
{
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

void KovAudioSvrPoll::Sleep()
{
    const int64_t period = static_cast<int64_t>(m_periodMs) * kNsPerMs;
    if (period <= 0) {
        return;
    }
    const int64_t now = MonotonicNs();
    int64_t deadline = 0;
    if (m_lastDeadlineNs == 0) {
        deadline = NextGridPoint(now + period - 1, period, m_offsetNs);  // at least one period away
    } else if (m_lastDeadlineNs + period > now) {
        deadline = m_lastDeadlineNs + period;
    } else {
        deadline = NextGridPoint(now, period, m_offsetNs);  // the pass ran past its successor's grid point
    }
    m_lastDeadlineNs = deadline;
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadline / kNsPerSecond);
    at.tv_nsec = static_cast<long>(deadline % kNsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

/*
 * Picks the token bucket for a log line by its level and reports held-back lines just before the
 * next one let through.
 */
#include "KovAudioServerLogLimit.h"

#include "KovAudioServerLog.h"

KovAudioSvrLogLimit::KovAudioSvrLogLimit(unsigned burst, Clock::duration interval)
    : m_lines(burst, interval), m_detail(burst, interval)
{
}

bool KovAudioSvrLogLimit::Allow(Clock::time_point now, unsigned* dropped)
{
    return m_lines.Take(now, dropped);
}

bool KovAudioSvrLogLimit::AllowLine(const char* function, int level, int sessionId)
{
    unsigned dropped = 0;
    KovAudioSvrTokenBucket& bucket = level >= kKovLogDetail ? m_detail : m_lines;
    if (!bucket.Take(Clock::now(), &dropped)) {
        return false;
    }
    // The count line takes no token of its own, so one allowed call can write two lines.
    if (dropped > 0) {
        KOV_LOG(function, level, "audio svr sessionID[%d], %u similar log lines dropped.", sessionId, dropped);
    }
    return true;
}

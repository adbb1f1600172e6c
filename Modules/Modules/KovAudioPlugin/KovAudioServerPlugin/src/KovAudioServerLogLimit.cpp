#include "KovAudioServerLogLimit.h"

#include <limits>

#include "KovAudioServerLog.h"

KovAudioSvrLogLimit::KovAudioSvrLogLimit(unsigned burst, Clock::duration interval)
    : m_burst(burst), m_interval(interval > Clock::duration::zero() ? interval : Clock::duration(1)),
      m_lines{burst, Clock::time_point(), 0}, m_detail{burst, Clock::time_point(), 0}
{
}

bool KovAudioSvrLogLimit::Take(Bucket& bucket, Clock::time_point now, unsigned* dropped) const
{
    if (bucket.tokens < m_burst && now > bucket.since) {
        const Clock::rep earned = (now - bucket.since) / m_interval;
        if (earned >= static_cast<Clock::rep>(m_burst - bucket.tokens)) {
            bucket.tokens = m_burst;
        } else if (earned > 0) {
            bucket.tokens += static_cast<unsigned>(earned);
            bucket.since += earned * m_interval;
        }
    }
    if (bucket.tokens == 0) {
        if (bucket.dropped < std::numeric_limits<unsigned>::max()) {
            ++bucket.dropped;
        }
        return false;
    }
    if (bucket.tokens == m_burst) {
        bucket.since = now;  // a full bucket earns nothing: the first token spent starts the interval
    }
    --bucket.tokens;
    *dropped = bucket.dropped;
    bucket.dropped = 0;
    return true;
}

bool KovAudioSvrLogLimit::Allow(Clock::time_point now, unsigned* dropped)
{
    return Take(m_lines, now, dropped);
}

bool KovAudioSvrLogLimit::AllowLine(const char* function, int level, int sessionId)
{
    unsigned dropped = 0;
    if (!Take(level >= kKovLogDetail ? m_detail : m_lines, Clock::now(), &dropped)) {
        return false;
    }
    if (dropped > 0) {
        KOV_LOG(function, level, "audio svr sessionID[%d], %u similar log lines dropped.", sessionId, dropped);
    }
    return true;
}

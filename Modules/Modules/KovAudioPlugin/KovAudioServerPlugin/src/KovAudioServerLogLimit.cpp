#include "KovAudioServerLogLimit.h"

#include <limits>

#include "KovAudioServerLog.h"

KovAudioSvrLogLimit::KovAudioSvrLogLimit(unsigned burst, Clock::duration interval)
    : m_burst(burst), m_interval(interval > Clock::duration::zero() ? interval : Clock::duration(1)), m_tokens(burst),
      m_since(), m_dropped(0)
{
}

bool KovAudioSvrLogLimit::Allow(Clock::time_point now, unsigned* dropped)
{
    if (m_tokens < m_burst && now > m_since) {
        const Clock::rep earned = (now - m_since) / m_interval;
        if (earned >= static_cast<Clock::rep>(m_burst - m_tokens)) {
            m_tokens = m_burst;
        } else if (earned > 0) {
            m_tokens += static_cast<unsigned>(earned);
            m_since += earned * m_interval;
        }
    }
    if (m_tokens == 0) {
        if (m_dropped < std::numeric_limits<unsigned>::max()) {
            ++m_dropped;
        }
        return false;
    }
    if (m_tokens == m_burst) {
        m_since = now;  // a full bucket earns nothing: the first token spent starts the interval
    }
    --m_tokens;
    *dropped = m_dropped;
    m_dropped = 0;
    return true;
}

bool KovAudioSvrLogLimit::AllowLine(const char* function, int level, int sessionId)
{
    unsigned dropped = 0;
    if (!Allow(&dropped)) {
        return false;
    }
    if (dropped > 0) {
        KOV_LOG(function, level, "audio svr sessionID[%d], %u similar log lines dropped.", sessionId, dropped);
    }
    return true;
}

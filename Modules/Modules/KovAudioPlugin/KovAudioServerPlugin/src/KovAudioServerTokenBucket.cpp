/*
 * Refills without a timer: each take first credits the whole intervals elapsed since m_since, then
 * either spends a token or counts a refusal.
 */
#include "KovAudioServerTokenBucket.h"

#include <limits>

KovAudioSvrTokenBucket::KovAudioSvrTokenBucket(unsigned burst, Clock::duration interval)
    : m_burst(burst), m_interval(interval > Clock::duration::zero() ? interval : Clock::duration(1)), m_tokens(burst),
      m_since(), m_refused(0)
{
}

bool KovAudioSvrTokenBucket::Take(Clock::time_point now, unsigned* refused)
{
    if (m_tokens < m_burst && now > m_since) {
        const Clock::rep earned = (now - m_since) / m_interval;
        if (earned >= static_cast<Clock::rep>(m_burst - m_tokens)) {
            m_tokens = m_burst;
        } else if (earned > 0) {
            m_tokens += static_cast<unsigned>(earned);
            // Moves on by whole intervals only, so the remainder still counts: with all 3 of 3
            // tokens spent at 0 ms and a 1000 ms interval, a take at 2500 earns 2 and leaves
            // m_since at 2000.
            m_since += earned * m_interval;
        }
    }
    if (m_tokens == 0) {
        if (m_refused < std::numeric_limits<unsigned>::max()) {
            ++m_refused;
        }
        return false;
    }
    if (m_tokens == m_burst) {
        m_since = now;  // a full bucket earns nothing: the first token taken starts the interval
    }
    --m_tokens;
    *refused = m_refused;
    m_refused = 0;
    return true;
}

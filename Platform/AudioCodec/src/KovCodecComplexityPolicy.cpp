/*
 * Turns one window's measurements into at most one move between the maximum and minimum
 * complexity. Decide classes the window as overload, room or neither, counts runs of the first
 * two, and moves when a run is long enough or a single window is severe.
 */
#include "KovCodecComplexityPolicy.h"

bool KovCodecPolicySettingsValid(const KovCodecPolicySettings& s)
{
    return s.minComplexity >= kKovCodecComplexityLowest && s.maxComplexity <= kKovCodecComplexityHighest &&
           s.minComplexity <= s.maxComplexity;
}

KovCodecComplexityPolicy::KovCodecComplexityPolicy(const KovCodecPolicySettings& settings)
    : m_settings(KovCodecPolicySettingsValid(settings) ? settings : KovCodecPolicySettings{})
{
    // With minimum equal to maximum the ladder has one entry, so Decide can never move.
    m_ladder[m_steps++] = m_settings.maxComplexity;
    if (m_settings.minComplexity < m_settings.maxComplexity) {
        m_ladder[m_steps++] = m_settings.minComplexity;
    }
}

KovCodecPolicyStep KovCodecComplexityPolicy::Decide(double load, double cpu, double late)
{
    KovCodecPolicyStep step{Complexity(), Complexity(), ""};
    if (!m_settings.enabled) {
        return step;
    }
    const bool cpuKnown = cpu >= 0.0;  // false for kCpuUnknown and NaN
    const bool lateKnown = cpuKnown && late >= 0.0;
    const bool busy = !cpuKnown || cpu >= kBusyCpu;
    const bool behind = lateKnown && cpu >= kLowCpu && late >= kLateShare;
    const bool calm = !lateKnown || late < kLateRoom;
    const bool room = cpuKnown ? cpu < kLowCpu && load < kHighLoad && calm : load < kLowLoad;
    // Any window that does not qualify restarts the run: without a CPU share, loads 1.6, 1.0, 1.6
    // change nothing, while 1.6, 1.6 steps down.
    m_highRun = (busy && load >= kHighLoad) || behind ? m_highRun + 1 : 0;
    m_lowRun = room ? m_lowRun + 1 : 0;
    const bool severe =
        (busy && load >= kSevereLoad) || (cpuKnown && cpu >= kFullCpu) || (behind && late >= kSevereLate);
    if ((m_highRun >= kDownWindows || severe) && m_step + 1 < m_steps) {
        ++m_step;
        step.reason = "overload";
    } else if (m_lowRun >= kUpWindows && m_step > 0) {
        --m_step;
        step.reason = "headroom";
    }
    // A new level has to earn its own runs before the next step.
    if (step.reason[0] != '\0') {
        m_highRun = 0;
        m_lowRun = 0;
    }
    step.newComplexity = Complexity();
    return step;
}

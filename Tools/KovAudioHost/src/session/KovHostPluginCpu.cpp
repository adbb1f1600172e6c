#include "KovHostPluginCpu.h"

#include "KovModuleMsg.h"

bool KovHostIsPlayThreadMessage(int32_t type)
{
    return type == kKovMsgRtsaQuery || type == kKovMsgPlayData || type == kKovMsgRtsaPlayData;
}

void KovHostPluginCpu::OnHostCall(int32_t type)
{
    // A plain load first: after the first message every call of the play
    // thread returns here without writing the shared flag.
    if (!KovHostIsPlayThreadMessage(type) || m_playClaimed.load(std::memory_order_relaxed)) {
        return;
    }
    if (!m_playClaimed.exchange(true)) {
        if (m_playClock.CaptureCurrent()) {
            m_playBaseSeconds = m_playClock.Seconds();
            m_playReady.store(true);
        }
    }
}

void KovHostPluginCpu::AddRecord(double seconds)
{
    m_recordNs.fetch_add(static_cast<int64_t>(seconds * 1e9));
}

double KovHostPluginCpu::PlaySeconds() const
{
    if (!m_playReady.load()) {
        return 0.0;
    }
    const double s = m_playClock.Seconds() - m_playBaseSeconds;
    return s > 0.0 ? s : 0.0;
}

// The CPU time the plug-in itself spends for one session, apart from the
// simulator's own work: the plug-in's play thread (recognised by the audio
// data messages it sends; the host's part in it is only the copy of each
// message into the session's queue, as with a real host), plus the time the
// plug-in spends handling each microphone packet on the client's thread.
// Its command thread (one look per second) is left out.
//
// Threads: OnHostCall on any plug-in thread, AddRecord on the client thread,
// the readers on the host thread while the play thread still runs (before
// unload). No lock, no allocation.
#ifndef KOV_HOST_PLUGIN_CPU_H
#define KOV_HOST_PLUGIN_CPU_H

#include <atomic>
#include <cstdint>

#include "KovHostThreadCpu.h"

class KovHostPluginCpu {
public:
    // On a call of the host's transport for a message of `type`.
    void OnHostCall(int32_t type);
    // The plug-in handled one microphone packet in `seconds` of CPU.
    void AddRecord(double seconds);

    // The play thread's CPU since its first message (its idle time before
    // the connect is not the session's cost).
    double PlaySeconds() const;
    double RecordSeconds() const { return static_cast<double>(m_recordNs.load()) / 1e9; }

private:
    KovHostThreadClock m_playClock;  // written once, by the play thread, before m_playReady
    double m_playBaseSeconds = 0.0;  // written once with m_playClock, before m_playReady
    std::atomic<bool> m_playClaimed{false};
    std::atomic<bool> m_playReady{false};
    std::atomic<int64_t> m_recordNs{0};
};

// True on the plug-in's play thread: types it alone sends.
bool KovHostIsPlayThreadMessage(int32_t type);

#endif  // KOV_HOST_PLUGIN_CPU_H

// The play thread's active poll. Its passes begin on a grid of absolute
// deadlines on the monotonic clock that every play thread of the process
// shares: whole milliseconds, of which a thread takes every period-th one,
// at the offset its session id gives (id mod period). The kernel then wakes
// all threads of one offset with one timer expiry, and a core runs them back
// to back instead of going idle and waking once per thread; the offsets
// spread the sessions' work over the period, so that a packet waits behind
// about a fifth of the others rather than all of them. Where the system has
// no absolute monotonic sleep, each sleep is KovSleep(period), as before.
//
// The rules stay: a pass about every period while active (one period after
// the previous one began; the next grid point when a pass ran past that),
// and the first sleep of a thread or after an idle iteration lasts at least
// one period. Worker only: one object per play thread, used by it alone.
#ifndef KOV_AUDIO_SERVER_POLL_H
#define KOV_AUDIO_SERVER_POLL_H

#include <cstdint>

class KovAudioSvrPoll {
public:
    KovAudioSvrPoll(int periodMs, int32_t sessionId);

    // On the worker, once, before its loop: how late the kernel may wake it
    // (timer slack), so that nearby expiries coalesce.
    void Begin();
    // The sleep at the top of every iteration.
    void Sleep();
    // After an idle iteration: the next sleep lasts at least a period again.
    void Restart() { m_lastDeadlineNs = 0; }

private:
    const int m_periodMs;
    int64_t m_offsetNs = 0;        // this thread's grid points: offset + k * period
    int64_t m_lastDeadlineNs = 0;  // the grid point the last pass began on; 0: none
};

#endif  // KOV_AUDIO_SERVER_POLL_H

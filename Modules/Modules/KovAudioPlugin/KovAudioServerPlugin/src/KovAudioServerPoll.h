// The play thread's active poll. Its passes begin on a grid of absolute
// deadlines, multiples of the period on the monotonic clock, which every play
// thread of the process shares: the kernel then wakes all of them with one
// timer expiry per grid point, and a core runs them back to back instead of
// going idle and waking once per thread. Where the system has no absolute
// monotonic sleep, each sleep is KovSleep(period), as before.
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
    explicit KovAudioSvrPoll(int periodMs) : m_periodMs(periodMs) {}

    // On the worker, once, before its loop: how late the kernel may wake it
    // (timer slack), so that nearby expiries coalesce.
    void Begin();
    // The sleep at the top of every iteration.
    void Sleep();
    // After an idle iteration: the next sleep lasts at least a period again.
    void Restart() { m_lastDeadlineNs = 0; }

private:
    const int m_periodMs;
    int64_t m_lastDeadlineNs = 0;  // the grid point the last pass began on; 0: none
};

#endif  // KOV_AUDIO_SERVER_POLL_H

// Start and stop of a session worker thread, shared by the play thread and
// the command thread. Both run on the host's thread (Init, destructor).
#ifndef KOV_AUDIO_SERVER_WORKER_H
#define KOV_AUDIO_SERVER_WORKER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "KovAudioServerSignalMask.h"
#include "KovAudioServerWorkerThread.h"

// The stop signal of one worker: its long sleeps end early once the worker is
// being stopped, so that an unload does not wait them out. Short sleeps stay
// KovSleep. Arm and Raise: host thread (start, stop); Sleep: the worker only.
// Wake (any thread) ends one sleep of SleepUnlessWoken early: the one in
// progress, or the next one begun with a count read before the wake.
#if defined(_WIN32)
// Windows: a manual-reset event. The MinGW thread library's timed condition
// wait can fail to return (a worker stuck in it, its unload joining
// forever), so the signal does not rest on it there.
class KovAudioSvrStopSignal {
public:
    KovAudioSvrStopSignal();
    ~KovAudioSvrStopSignal();
    KovAudioSvrStopSignal(const KovAudioSvrStopSignal&) = delete;
    KovAudioSvrStopSignal& operator=(const KovAudioSvrStopSignal&) = delete;

    void Arm();
    void Raise();
    bool Sleep(int milliseconds);
    void Wake();
    uint32_t Wakes() const { return m_wakes.load(); }
    bool SleepUnlessWoken(int milliseconds, uint32_t seen);

private:
    void* m_event;      // the event's handle, owned; set and reset by the host thread, waited on by the worker
    void* m_wakeEvent;  // auto-reset, owned; set by Wake, waited on by the worker
    std::atomic<uint32_t> m_wakes{0};  // incremented by Wake before it sets m_wakeEvent
};
#else
class KovAudioSvrStopSignal {
public:
    KovAudioSvrStopSignal() = default;
    KovAudioSvrStopSignal(const KovAudioSvrStopSignal&) = delete;
    KovAudioSvrStopSignal& operator=(const KovAudioSvrStopSignal&) = delete;

    // Before the worker starts: sleeps last their full time again.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_raised = false;
    }
    // Ends the sleep in progress and makes every later one return at once.
    void Raise()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_raised = true;
        }
        m_wake.notify_all();
    }
    // Sleeps at least `milliseconds` on the steady clock unless raised first;
    // false when it ended because the signal was raised.
    bool Sleep(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        std::unique_lock<std::mutex> lock(m_lock);
        return !m_wake.wait_until(lock, deadline, [this] { return m_raised; });
    }
    // Any thread: ends the SleepUnlessWoken in progress, or the next one.
    void Wake()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_wakes.fetch_add(1);
        }
        m_wake.notify_all();
    }
    // The wakes so far; read before deciding to sleep.
    uint32_t Wakes() const { return m_wakes.load(); }
    // As Sleep, and also ends once Wakes() differs from `seen`; false when it
    // ended because the signal was raised or a wake came.
    bool SleepUnlessWoken(int milliseconds, uint32_t seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        std::unique_lock<std::mutex> lock(m_lock);
        return !m_wake.wait_until(lock, deadline, [this, seen] { return m_raised || m_wakes.load() != seen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_raised = false;             // guarded by m_lock
    std::atomic<uint32_t> m_wakes{0};  // incremented under m_lock, read by any thread
};
#endif

inline KovAudioSvrWorkerName KovAudioSvrMakeWorkerName(const char* prefix, int32_t sessionId)
{
    KovAudioSvrWorkerName name{};
    // Cut to fit on purpose: a name longer than the system takes is shortened.
    if (std::snprintf(name.text, sizeof name.text, "%s%d", prefix, static_cast<int>(sessionId)) < 0) {
        name.text[0] = '\0';
    }
    return name;
}

// Arms `stop`, sets `running`, then starts `body` on `thread`, which first
// takes `name`. False (running cleared, nothing started) when no thread can be
// created: a failed creation never throws out of a worker's Init.
template <class Body>
bool KovAudioSvrStartWorker(KovAudioSvrWorkerThread& thread, std::atomic<bool>& running, KovAudioSvrStopSignal& stop,
                            const KovAudioSvrWorkerName& name, Body&& body)
{
    stop.Arm();
    running = true;
    bool started = false;
    try {
        // The worker takes the faults of the rings it reads, whatever mask it
        // inherited from the thread that loaded the plug-in.
        started = thread.Start(name, [body = std::forward<Body>(body)]() mutable {
            KovAudioSvrUnblockFaultSignals();
            body();
        });
    } catch (const std::exception&) {
        // No room for the body's copy: nothing was started.
    }
    if (!started) {
        running = false;
    }
    return started;
}

// Clears `running`, wakes the worker's long sleep and joins the thread (it may
// have ended already). Nothing when it was never started.
inline void KovAudioSvrStopWorker(KovAudioSvrWorkerThread& thread, std::atomic<bool>& running,
                                  KovAudioSvrStopSignal& stop)
{
    if (!thread.Started()) {
        return;
    }
    running = false;
    stop.Raise();
    thread.Join();
}

#endif  // KOV_AUDIO_SERVER_WORKER_H

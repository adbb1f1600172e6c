// The thread of one session worker: started once with its body, joined once.
// On Windows a native thread joined on its handle, which stays valid after the
// thread ends; elsewhere a std::thread.
#ifndef KOV_AUDIO_SERVER_WORKER_THREAD_H
#define KOV_AUDIO_SERVER_WORKER_THREAD_H

#include <functional>

// A worker's thread name: the prefix and the session id, cut to what every
// system takes (15 characters and the terminating zero).
struct KovAudioSvrWorkerName {
    char text[16];
};

// Start, Join and Started: the owner's thread only (the host thread), never
// the worker itself.
class KovAudioSvrWorkerThread {
public:
    KovAudioSvrWorkerThread() = default;
    // Joins a thread still started: the owner should have stopped it first.
    ~KovAudioSvrWorkerThread();
    KovAudioSvrWorkerThread(const KovAudioSvrWorkerThread&) = delete;
    KovAudioSvrWorkerThread& operator=(const KovAudioSvrWorkerThread&) = delete;

    // Starts `body` on a new thread, which first takes `name`. False, nothing
    // started, when no thread can be created or one is started already; never
    // throws.
    bool Start(const KovAudioSvrWorkerName& name, std::function<void()> body);
    // Waits for the thread to end (at once if it has ended) and releases it
    // and the body. Nothing when not started.
    void Join();
    bool Started() const { return m_native != nullptr; }

private:
    friend struct KovAudioSvrWorkerThreadEntry;  // the new thread's entry, per system

    // Both set by Start before the thread exists; then read by the thread
    // alone until Join has waited for its end.
    KovAudioSvrWorkerName m_name{};
    std::function<void()> m_body;
    // The system's thread, owned: a HANDLE on Windows, a std::thread*
    // elsewhere; null when not started.
    void* m_native = nullptr;
};

#endif  // KOV_AUDIO_SERVER_WORKER_THREAD_H

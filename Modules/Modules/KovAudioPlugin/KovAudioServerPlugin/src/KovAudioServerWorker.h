// Start and stop of a session worker thread, shared by the play thread and
// the command thread. Both run on the host's thread (Init, destructor).
#ifndef KOV_AUDIO_SERVER_WORKER_H
#define KOV_AUDIO_SERVER_WORKER_H

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

// Sets `running`, then starts `body` on a new thread stored in `thread`.
// False (running cleared, thread null) when no thread can be created: a
// failed creation never throws out of a worker's Init.
template <class Body> bool KovAudioSvrStartWorker(std::thread*& thread, std::atomic<bool>& running, Body&& body)
{
    running = true;
    try {
        thread = new std::thread(std::forward<Body>(body));
    } catch (const std::exception&) {
        running = false;
        thread = nullptr;
        return false;
    }
    return true;
}

// Clears `running`, joins the thread (it may have ended already) and deletes it.
inline void KovAudioSvrStopWorker(std::thread*& thread, std::atomic<bool>& running)
{
    if (thread == nullptr) {
        return;
    }
    running = false;
    if (thread->joinable()) {
        thread->join();
    }
    delete thread;
    thread = nullptr;
}

#endif  // KOV_AUDIO_SERVER_WORKER_H

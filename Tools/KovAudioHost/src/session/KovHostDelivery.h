// The simulator's delivery threads: every 2 ms each takes what the transport
// hooks of its sessions have queued and hands it to their clients, metrics
// modules and measures, so that none of that work runs on a plug-in thread.
// Thread j serves sessions j, j + threads, j + 2 * threads, ...
//
// Threads: the constructor, Start and Stop run on the host thread; the
// sessions outlive the object (Stop, or the destructor, joins the threads).
#ifndef KOV_HOST_DELIVERY_H
#define KOV_HOST_DELIVERY_H

#include <atomic>
#include <thread>
#include <vector>

class KovHostSession;

class KovHostDelivery {
public:
    // Threads for `sessions` sessions: one per 32 sessions, 1 to 8.
    static int ThreadsFor(size_t sessions);

    explicit KovHostDelivery(std::vector<KovHostSession*> sessions);
    ~KovHostDelivery();  // stops
    KovHostDelivery(const KovHostDelivery&) = delete;
    KovHostDelivery& operator=(const KovHostDelivery&) = delete;

    // 0, or -1 when a thread cannot start (those started keep running).
    int Start();
    // Joins the threads; what is still queued stays for the sessions' own
    // final drain.
    void Stop();

private:
    void ThreadMain(size_t first, size_t step);

    const std::vector<KovHostSession*> m_sessions;
    std::vector<std::thread> m_threads;  // host thread only
    std::atomic<bool> m_stop{false};
};

#endif  // KOV_HOST_DELIVERY_H

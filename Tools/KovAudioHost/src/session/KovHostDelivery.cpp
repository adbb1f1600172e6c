/*
 * Runs the loops that empty the sessions' queues away from the threads that fill them. The thread
 * count fixes a stride through the session list, so each session belongs to exactly one thread and
 * its DeliverQueued is not run by two of these loops at once. A shared stop flag, read once per
 * round, ends every loop.
 */
#include "KovHostDelivery.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "KovHostSession.h"

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(2);
constexpr size_t kSessionsPerThread = 32;
constexpr int kMaxThreads = 8;

}  // namespace

int KovHostDelivery::ThreadsFor(size_t sessions)
{
    // Rounds up, then clamps: 33 sessions give 64 / 32 = 2, none give 0 raised to 1, 300 give 10
    // cut to 8.
    const size_t wanted = (sessions + kSessionsPerThread - 1) / kSessionsPerThread;
    return static_cast<int>(std::clamp<size_t>(wanted, 1, kMaxThreads));
}

KovHostDelivery::KovHostDelivery(std::vector<KovHostSession*> sessions) : m_sessions(std::move(sessions)) {}

KovHostDelivery::~KovHostDelivery()
{
    Stop();
}

int KovHostDelivery::Start()
{
    const size_t step = static_cast<size_t>(ThreadsFor(m_sessions.size()));
    m_stop.store(false);
    for (size_t first = 0; first < step; ++first) {
        try {
            m_threads.emplace_back(&KovHostDelivery::ThreadMain, this, first, step);
        } catch (const std::system_error&) {
            return -1;
        }
    }
    return 0;
}

void KovHostDelivery::Stop()
{
    // The flag must be set before the joins, or they would wait forever. Clearing the list makes a
    // second call, such as the destructor's, do nothing.
    m_stop.store(true);
    for (auto& t : m_threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    m_threads.clear();
}

void KovHostDelivery::ThreadMain(size_t first, size_t step)
{
    while (!m_stop.load()) {
        for (size_t i = first; i < m_sessions.size(); i += step) {
            m_sessions[i]->DeliverQueued();
        }
        std::this_thread::sleep_for(kPeriod);
    }
}

/*
 * Pairs the n-th packet with the n-th stamped chunk and collects latencies and arrival intervals
 * in microseconds. Reset starts a run; after it StampChunk and OnPacket meet only in the atomics,
 * while the mutex covers the statistics that OnPacket shares with Take. Take copies them out in
 * milliseconds.
 */
#include "KovHostPlaybackClock.h"

#include <algorithm>

KovHostPlaybackClock::KovHostPlaybackClock(size_t maxChunks)
    : m_maxChunks(maxChunks), m_stamps(new std::atomic<int64_t>[maxChunks])
{
    m_latencyUs.reserve(maxChunks);
    m_intervalUs.reserve(maxChunks);
    Reset();
}

void KovHostPlaybackClock::Reset()
{
    for (size_t i = 0; i < m_maxChunks; ++i) {
        m_stamps[i].store(-1, std::memory_order_relaxed);
    }
    m_written.store(0, std::memory_order_release);
    m_packets.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(m_lock);
    m_latencyUs.clear();
    m_intervalUs.clear();
    m_lastArrivalUs = -1;
    m_unmatched = 0;
    m_gaps = 0;
    m_maxIntervalUs = 0;
}

void KovHostPlaybackClock::StampChunk(uint64_t k, int64_t tUs)
{
    // A chunk past the table gets no stamp but still counts as written; its packet later ends up
    // in m_unmatched.
    if (k < m_maxChunks) {
        m_stamps[k].store(tUs, std::memory_order_release);
    }
    m_written.store(k + 1, std::memory_order_release);
}

uint64_t KovHostPlaybackClock::OnPacket(int64_t tUs)
{
    const uint64_t n = m_packets.fetch_add(1, std::memory_order_relaxed);
    // A packet index past the table reads as -1, the same value Reset leaves in an unstamped slot.
    const int64_t written = n < m_maxChunks ? m_stamps[n].load(std::memory_order_acquire) : -1;
    std::lock_guard<std::mutex> guard(m_lock);
    if (written < 0 || written > tUs) {
        ++m_unmatched;
    } else if (m_latencyUs.size() < m_maxChunks) {
        m_latencyUs.push_back(static_cast<int32_t>(std::min<int64_t>(tUs - written, INT32_MAX)));
    }
    // The first packet has no predecessor to measure from. With the last arrival at 100000 and
    // this one at 170000, the interval of 70000 is a gap if the chunk was stamped at 120000, but
    // not if it was stamped at 165000, past the limit of 160000.
    if (m_lastArrivalUs >= 0 && written >= 0) {
        const int64_t interval = tUs - m_lastArrivalUs;
        if (m_intervalUs.size() < m_maxChunks) {
            m_intervalUs.push_back(static_cast<int32_t>(std::min<int64_t>(interval, INT32_MAX)));
        }
        // Only an interval during which this packet's chunk was already there
        // counts: a pause of the speaker is not a gap of the plug-in.
        if (written < m_lastArrivalUs + kGapUs) {
            m_maxIntervalUs = std::max(m_maxIntervalUs, interval);
            if (interval > kGapUs) {
                ++m_gaps;
            }
        }
    }
    m_lastArrivalUs = tUs;
    return n;
}

KovHostPlaybackClock::Summary KovHostPlaybackClock::Take() const
{
    Summary s;
    // Both atomics are read before the lock is taken, so a view taken during a run may show counts
    // that differ slightly from the samples copied below.
    s.chunksWritten = m_written.load(std::memory_order_acquire);
    s.packets = m_packets.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(m_lock);
    s.unmatched = m_unmatched;
    s.gaps = m_gaps;
    s.maxIntervalMs = static_cast<double>(m_maxIntervalUs) / 1000.0;
    s.latencyMs.reserve(m_latencyUs.size());
    for (const int32_t us : m_latencyUs) {
        s.latencyMs.push_back(us / 1000.0);
    }
    s.intervalMs.reserve(m_intervalUs.size());
    for (const int32_t us : m_intervalUs) {
        s.intervalMs.push_back(static_cast<float>(us / 1000.0));
    }
    return s;
}

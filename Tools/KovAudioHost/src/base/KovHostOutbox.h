// The queue behind one session's transport hook: what a host does with a
// message the plug-in sends is copy it and queue it; everything else (the
// client, the metrics module, the measures, the trace) happens later on the
// simulator's own threads. One byte ring, allocated once, holds each message
// as a record of its arrival time, its header and its `length` payload bytes;
// nothing is allocated per message.
//
// Threads: Push on any plug-in thread, possibly at once (serialised by a
// lock of its own, never held across a call out); Drain on any simulator
// thread, one at a time (a second lock), concurrently with Push.
#ifndef KOV_HOST_OUTBOX_H
#define KOV_HOST_OUTBOX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>

#include "KovModuleMsg.h"

class KovHostOutbox {
public:
    // Room for at least this many messages of the largest size.
    static constexpr size_t kDefaultBytes = 256 * 1024;

    explicit KovHostOutbox(size_t bytes = kDefaultBytes);
    KovHostOutbox(const KovHostOutbox&) = delete;
    KovHostOutbox& operator=(const KovHostOutbox&) = delete;

    // Copies msg (header and min(length, payload area) bytes) with its arrival
    // time and the encoder complexity its packet was made at (-1: unknown or
    // none). 0, or -1 when the ring is full: the message is dropped and counted.
    int Push(int64_t tUs, const ModuleMsg* msg, int complexity = -1);

    // Hands every queued message, oldest first, to handler(tUs, msg), or
    // handler(tUs, msg, complexity) when it takes three, and frees its room. msg points into the ring and is valid only
    // during the call; its length is what was copied. Returns how many were handed over.
    template <class Handler> size_t Drain(Handler&& handler)
    {
        std::lock_guard<std::mutex> guard(m_drainLock);
        size_t count = 0;
        for (;;) {
            const Record r = Front();
            if (r.msg == nullptr) {
                return count;
            }
            if constexpr (std::is_invocable_v<Handler, int64_t, const ModuleMsg*, int>) {
                handler(r.tUs, r.msg, r.complexity);
            } else {
                handler(r.tUs, r.msg);
            }
            Pop(r.size);
            ++count;
        }
    }

    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    size_t Capacity() const { return m_bytes; }

private:
    struct Record {
        int64_t tUs = 0;
        const ModuleMsg* msg = nullptr;
        size_t size = 0;  // bytes the record takes in the ring, padding included
        int complexity = -1;
    };
    // Drain lock held: the oldest record, skipping a wrap-around filler.
    Record Front();
    void Pop(size_t size);

    const size_t m_bytes;                     // a multiple of 16
    std::unique_ptr<unsigned char[]> m_ring;  // records start 8-byte aligned
    std::mutex m_pushLock;                    // one producer at a time; guards m_head's writes
    std::mutex m_drainLock;                   // one consumer at a time; guards m_tail's writes
    // Byte counts since the start, never wrapping; the record at a count
    // lives at count % m_bytes. Head: published (release) after a record is
    // complete; tail: published after its record has been handed over.
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint64_t> m_tail{0};
    std::atomic<uint64_t> m_dropped{0};
};

#endif  // KOV_HOST_OUTBOX_H

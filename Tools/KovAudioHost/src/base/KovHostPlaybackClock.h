// End-to-end playback latency and gaps of one session, measured.
//
// How a received packet is matched to the time its samples were played:
// the speaker writes the stream in whole chunks of one packet's PCM (3840
// bytes with the defaults) and stamps chunk k with the time just before its
// write, k counted from the connect on. Connect empties the playback ring
// (read position := write position) before it returns, and the speaker writes
// nothing before that, so the ring holds exactly the chunks written since. The
// play thread reads exactly one packet's length per packet, in ring order, and
// sends every packet it read as one message (0x1405 or 0x3607) before reading
// the next; whole chunks in, whole packets out, so the n-th audio message
// since the connect carries bytes [n*chunk, (n+1)*chunk) of the stream, i.e.
// chunk n, and its latency is (arrival - stamp[n]). The same holds in device
// mode, where the device library hands out one queued 20 ms packet per read.
// A packet the plug-in drops (a failed encode or send) shifts this by one
// chunk for the rest of the run; such losses show as missing samples when
// the written chunks are compared with the packets received at the end.
//
// Threads: StampChunk is called by the speaker only; OnPacket by the
// session's delivery of the audio messages its transport hook queued (one
// thread at a time, with the time each reached the hook); the readers after
// both have stopped, or under the lock for a progress view.
#ifndef KOV_HOST_PLAYBACK_CLOCK_H
#define KOV_HOST_PLAYBACK_CLOCK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class KovHostPlaybackClock {
public:
    // A later packet more than this after the previous one, while the chunk it
    // carries had been written in time, counts as a gap.
    static constexpr int64_t kGapUs = 60000;

    // maxChunks: stamps kept (the run's chunks plus a margin); fixed for the
    // object's life, so that no packet allocates.
    explicit KovHostPlaybackClock(size_t maxChunks);

    // Connect: forgets every stamp and arrival. Call while neither the speaker
    // nor a delivery can touch the object (before the connect, nothing of the
    // session's audio is queued).
    void Reset();

    // Speaker thread: chunk k (counted since Reset) is about to be written at tUs.
    void StampChunk(uint64_t k, int64_t tUs);

    // Delivery thread: an audio message arrived at tUs. Returns n, the stream
    // index of the chunk it carries.
    uint64_t OnPacket(int64_t tUs);

    struct Summary {
        uint64_t chunksWritten = 0;
        uint64_t packets = 0;
        uint64_t unmatched = 0;  // packets without a written chunk to match
        uint64_t gaps = 0;
        double maxIntervalMs = 0.0;  // longest arrival interval while playing
        std::vector<double> latencyMs;
        std::vector<float> intervalMs;  // from each packet to the next, in arrival order
    };
    Summary Take() const;
    uint64_t Packets() const { return m_packets.load(std::memory_order_relaxed); }
    uint64_t ChunksWritten() const { return m_written.load(std::memory_order_acquire); }

private:
    const size_t m_maxChunks;
    // Written by the speaker (release) before the chunk enters the ring; read by
    // the delivery thread, which learned of the chunk through the ring.
    std::unique_ptr<std::atomic<int64_t>[]> m_stamps;
    std::atomic<uint64_t> m_written{0};  // chunks stamped; speaker writes
    std::atomic<uint64_t> m_packets{0};  // audio messages seen; delivery thread writes

    mutable std::mutex m_lock;          // guards the fields below
    std::vector<int32_t> m_latencyUs;   // reserved to m_maxChunks
    std::vector<int32_t> m_intervalUs;  // reserved to m_maxChunks
    int64_t m_lastArrivalUs = -1;
    uint64_t m_unmatched = 0;
    uint64_t m_gaps = 0;
    int64_t m_maxIntervalUs = 0;
};

#endif  // KOV_HOST_PLAYBACK_CLOCK_H

// The handles the library gives out. A handle is a number, never a pointer:
// a slot index, the slot's generation and a tag, so that a handle that is
// garbage, stale or of a removed session is recognised without dereferencing
// anything, and a call in flight keeps its ring mapped until it returns.
#ifndef KOV_WAVE_HANDLE_TABLE_H
#define KOV_WAVE_HANDLE_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "KovWaveRing.h"

class KovWaveHandleTable {
public:
    static constexpr std::uint32_t kChunkSlots = 256;
    static constexpr std::uint32_t kMaxChunks = 4096;  // about a million live handles
    // Retired slots wait in line until this many are waiting, so a handle of a
    // removed session keeps answering kKovWaveRemoved long after the removal.
    static constexpr std::size_t kReuseAfter = 4096;

    KovWaveHandleTable();
    ~KovWaveHandleTable();
    KovWaveHandleTable(const KovWaveHandleTable&) = delete;
    KovWaveHandleTable& operator=(const KovWaveHandleTable&) = delete;

    // A new handle for `ring`, or null when the table is full or memory ran out. Any thread.
    void* Add(std::shared_ptr<KovWaveRing> ring);
    // The ring of a live handle: kKovWaveBadHandle when `handle` is not one of
    // ours, kKovWaveRemoved when it was retired. Any thread; takes only the slot's lock.
    int Resolve(void* handle, std::shared_ptr<KovWaveRing>* ring) const;
    // Ends a handle and lets go of its ring; its slot is reused later under a new generation. Any thread.
    void Retire(void* handle);

private:
    struct Slot {
        mutable std::mutex mutex;      // guards the fields below
        std::uint32_t generation = 0;  // 0: never used; advanced on every Add
        bool live = false;
        std::shared_ptr<KovWaveRing> ring;
    };
    struct Chunk {
        Slot slots[kChunkSlots];
    };

    Slot* SlotOf(std::uint32_t index) const;

    // Published once each (release) and freed only with the table, so Resolve
    // reads them without the table's lock.
    std::atomic<Chunk*> m_chunks[kMaxChunks];
    std::mutex m_mutex;                // guards m_free and m_used
    std::deque<std::uint32_t> m_free;  // retired slots, oldest first
    std::uint32_t m_used = 0;          // slots ever handed out
};

#endif  // KOV_WAVE_HANDLE_TABLE_H

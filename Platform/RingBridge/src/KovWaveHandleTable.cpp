/*
 * Hands out numeric handles for rings and resolves them without following a pointer taken from the
 * caller. Add takes a slot, advances its generation and packs both into the handle; Resolve and
 * Retire unpack it and compare the generation under the slot's lock. The table's lock covers just
 * the choice and return of slots, and it is not held together with a slot's lock, so the two
 * cannot deadlock.
 */
#include "KovWaveHandleTable.h"

#include <new>
#include <utility>

#include "KovWaveResult.h"

namespace {

static_assert(sizeof(void*) == 8, "handles encode a tag, a generation and a slot in 64 bits");

constexpr std::uint64_t kTag = 0x4B57;  // "KW" in the top 16 bits: never a user-space address
constexpr std::uint64_t kFieldMask = (1u << 24) - 1;

void* Encode(std::uint32_t index, std::uint32_t generation)
{
    // Slot 5 in generation 1 becomes 0x4B57000001000005. The table holds at most 256 * 4096 =
    // 1048576 slots, so an index fits its 24 bits.
    const std::uint64_t v = kTag << 48 | (generation & kFieldMask) << 24 | index;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v));
}

bool Decode(void* handle, std::uint32_t* index, std::uint32_t* generation)
{
    const std::uint64_t v = reinterpret_cast<std::uintptr_t>(handle);
    if (v >> 48 != kTag) {
        return false;
    }
    *generation = static_cast<std::uint32_t>(v >> 24 & kFieldMask);
    *index = static_cast<std::uint32_t>(v & kFieldMask);
    return true;
}

}  // namespace

KovWaveHandleTable::KovWaveHandleTable()
{
    for (auto& chunk : m_chunks) {
        chunk.store(nullptr, std::memory_order_relaxed);
    }
}

KovWaveHandleTable::~KovWaveHandleTable()
{
    for (auto& chunk : m_chunks) {
        delete chunk.load(std::memory_order_relaxed);
    }
}

KovWaveHandleTable::Slot* KovWaveHandleTable::SlotOf(std::uint32_t index) const
{
    const std::uint32_t chunk = index / kChunkSlots;
    // A made-up handle can carry any 24-bit index, up to chunk 65535, so the bound is checked
    // before the array is read.
    if (chunk >= kMaxChunks) {
        return nullptr;
    }
    Chunk* c = m_chunks[chunk].load(std::memory_order_acquire);
    return c == nullptr ? nullptr : &c->slots[index % kChunkSlots];
}

void* KovWaveHandleTable::Add(std::shared_ptr<KovWaveRing> ring)
{
    std::uint32_t index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Waiting slots are passed over while there are 4096 or fewer, unless no fresh slot is
        // left; then the oldest is taken early.
        if (m_free.size() > kReuseAfter || (!m_free.empty() && m_used >= kChunkSlots * kMaxChunks)) {
            index = m_free.front();
            m_free.pop_front();
        } else {
            if (m_used >= kChunkSlots * kMaxChunks) {
                return nullptr;
            }
            index = m_used;
            auto& chunk = m_chunks[index / kChunkSlots];
            if (chunk.load(std::memory_order_relaxed) == nullptr) {
                Chunk* fresh = new (std::nothrow) Chunk;
                if (fresh == nullptr) {
                    return nullptr;
                }
                // The release store pairs with the acquire load in SlotOf, so a thread that sees
                // the chunk also sees its constructed slots.
                chunk.store(fresh, std::memory_order_release);
            }
            ++m_used;
        }
    }
    Slot* slot = SlotOf(index);
    std::lock_guard<std::mutex> lock(slot->mutex);
    // Generation 0 is never handed out, so a forged handle to an unused slot is refused.
    slot->generation = (slot->generation + 1) & kFieldMask;
    // The 24-bit counter wraps from 0xFFFFFF to 0, which is skipped.
    if (slot->generation == 0) {
        slot->generation = 1;
    }
    slot->live = true;
    slot->ring = std::move(ring);
    return Encode(index, slot->generation);
}

int KovWaveHandleTable::Resolve(void* handle, std::shared_ptr<KovWaveRing>* ring) const
{
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    Slot* slot = Decode(handle, &index, &generation) ? SlotOf(index) : nullptr;
    if (slot == nullptr || generation == 0) {
        return kKovWaveBadHandle;
    }
    std::lock_guard<std::mutex> lock(slot->mutex);
    // Compared before `live`: once the slot is reused, an old handle answers kKovWaveBadHandle
    // instead of kKovWaveRemoved.
    if (slot->generation != generation) {
        return kKovWaveBadHandle;
    }
    if (!slot->live) {
        return kKovWaveRemoved;
    }
    *ring = slot->ring;
    return kKovWaveOk;
}

void KovWaveHandleTable::Retire(void* handle)
{
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    Slot* slot = Decode(handle, &index, &generation) ? SlotOf(index) : nullptr;
    if (slot == nullptr) {
        return;
    }
    // Declared ahead of both locks so that, if this is the last reference, the ring is destroyed
    // after they are released.
    std::shared_ptr<KovWaveRing> released;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        // A second Retire of the same handle stops here, so its index cannot enter m_free twice.
        if (slot->generation != generation || !slot->live) {
            return;
        }
        slot->live = false;
        released = std::move(slot->ring);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(index);
}

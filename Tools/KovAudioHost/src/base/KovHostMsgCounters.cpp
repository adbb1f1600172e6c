/*
 * Keeps its counts in relaxed atomics, one slot per direction and known type plus a shared last
 * slot. Add finds the slot through SlotOf and widens its time span; Get loads the fields one by
 * one.
 */
#include "KovHostMsgCounters.h"

constexpr int32_t KovHostMsgCounters::kTypes[];

int KovHostMsgCounters::SlotOf(int32_t type)
{
    for (int i = 0; i < kTypeCount; ++i) {
        if (kTypes[i] == type) {
            return i;
        }
    }
    // One past the last known type is the index of the "other" slot.
    return kTypeCount;
}

void KovHostMsgCounters::Add(bool incoming, int32_t type, uint32_t bytes, int64_t tUs)
{
    Slot& s = m_slots[incoming ? 1 : 0][SlotOf(type)];
    s.packets.fetch_add(1, std::memory_order_relaxed);
    s.bytes.fetch_add(bytes, std::memory_order_relaxed);
    int64_t first = s.firstUs.load(std::memory_order_relaxed);
    // A failed exchange reloads first, so the loop ends once this time is stored or another thread
    // has stored one as early.
    while (tUs < first && !s.firstUs.compare_exchange_weak(first, tUs, std::memory_order_relaxed)) {
    }
    int64_t last = s.lastUs.load(std::memory_order_relaxed);
    while (tUs > last && !s.lastUs.compare_exchange_weak(last, tUs, std::memory_order_relaxed)) {
    }
}

KovHostMsgCounters::Entry KovHostMsgCounters::Get(bool incoming, int slot) const
{
    Entry e;
    if (slot < 0 || slot >= kSlots) {
        return e;
    }
    const Slot& s = m_slots[incoming ? 1 : 0][slot];
    e.packets = s.packets.load(std::memory_order_relaxed);
    e.bytes = s.bytes.load(std::memory_order_relaxed);
    // An unused slot reports times of 0 instead of the INT64_MAX and INT64_MIN it starts from.
    if (e.packets > 0) {
        e.firstUs = s.firstUs.load(std::memory_order_relaxed);
        e.lastUs = s.lastUs.load(std::memory_order_relaxed);
    }
    return e;
}

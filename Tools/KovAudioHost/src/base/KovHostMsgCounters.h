// Packets and payload bytes per direction and message type, with the time of
// the first and the last message of each. Lock-free; any thread.
#ifndef KOV_HOST_MSG_COUNTERS_H
#define KOV_HOST_MSG_COUNTERS_H

#include <atomic>
#include <cstdint>

class KovHostMsgCounters {
public:
    // The types counted one by one; everything else falls into "other".
    static constexpr int32_t kTypes[] = {0x81,   0x82,   0x83,   0x1402, 0x1403, 0x1405,
                                         0x1407, 0x1408, 0x140A, 0x140B, 0x3603, 0x3607};
    static constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);
    static constexpr int kSlots = kTypeCount + 1;  // last slot: other types

    struct Entry {
        uint64_t packets = 0;
        uint64_t bytes = 0;
        int64_t firstUs = 0;  // valid when packets > 0
        int64_t lastUs = 0;
    };

    void Add(bool incoming, int32_t type, uint32_t bytes, int64_t tUs);
    // Snapshot of one slot; type -1 for the "other" slot.
    Entry Get(bool incoming, int slot) const;
    static int32_t SlotType(int slot) { return slot < kTypeCount ? kTypes[slot] : -1; }
    static int SlotOf(int32_t type);

private:
    struct Slot {
        std::atomic<uint64_t> packets{0};
        std::atomic<uint64_t> bytes{0};
        std::atomic<int64_t> firstUs{INT64_MAX};
        std::atomic<int64_t> lastUs{INT64_MIN};
    };
    Slot m_slots[2][kSlots];  // [incoming][slot]
};

#endif  // KOV_HOST_MSG_COUNTERS_H

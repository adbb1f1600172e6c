// One shared wave object as this process sees it: a session's main object or
// a device ring. OS-independent; the OS part is KovShmRegion.
#ifndef KOV_WAVE_RING_H
#define KOV_WAVE_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KovShmRegion.h"

enum class KovWaveKind : std::uint32_t { Session = 1, Ring = 2 };

// Start of every shared object; a ring's data bytes follow it. No pointers:
// each process maps the object at its own address.
struct KovWaveControl {
    std::atomic<std::uint32_t> magic;  // stored last by the creator (release); openers wait for it (acquire)
    std::uint32_t version;             // set by the creator before magic; read-only afterwards
    std::uint32_t kind;                // idem (KovWaveKind)
    std::uint32_t capacity;            // idem; data bytes that follow
    std::uint64_t readPos;             // free-running; under the lock
    std::uint64_t writePos;            // free-running; under the lock; writePos - readPos <= capacity
    std::uint32_t status;              // the device's current status; under the lock
    std::uint32_t capture;             // 1 while an application records; under the lock
    std::uint8_t reserved[24];
};
static_assert(sizeof(KovWaveControl) == 64, "the control block is part of the shared layout");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "magic must be address-free across processes");

class KovWaveRing {
public:
    static constexpr std::uint32_t kMagic = 0x4B575652;  // "KWVR"
    static constexpr std::uint32_t kVersion = 1;

    // Bytes of the shared object of `kind` (control block plus data).
    static std::size_t ObjectSize(KovWaveKind kind);

    // Takes over a mapped region. The creator initialises and publishes it;
    // anyone else waits (bounded) until it is published and checks its layout.
    static int Attach(KovShmRegion* region, bool created, KovWaveKind kind, KovWaveRing** out);

    KovWaveKind Kind() const { return m_kind; }

    // Every operation below may run on any thread of any process at once: each
    // takes the shared lock for one short copy. Results are KovWaveResult codes;
    // out-parameters are written only on success.
    int Level(unsigned* bytes);
    // Copies min(len, unread) bytes. raiseStatus: the device read of an
    // application that records, which sets the status to 1 again while capture is open.
    int Read(void* buf, unsigned len, unsigned* got, bool raiseStatus);
    // Appends what fits; never overwrites unread bytes.
    int Write(const void* buf, unsigned len, unsigned* written);
    int DropUnreadAtWriter();  // readPos := writePos
    int DropUnreadAtReader();  // writePos := readPos
    // pair[1] := pair[0]; pair[0] := current status.
    int ShiftStatus(unsigned* pair);
    int SetStatus(unsigned status);
    // Open: capture flag and status 1; closed: both 0.
    int SetCapture(bool open);

private:
    KovWaveRing(KovShmRegion* region, KovWaveControl* control, unsigned char* data, KovWaveKind kind)
        : m_region(region), m_control(control), m_data(data), m_kind(kind)
    {
    }
    // Unread bytes, bounded by the capacity whatever another process left in the block.
    std::uint64_t UnreadLocked() const;

    KovShmRegion* const m_region;    // never unmapped
    KovWaveControl* const m_control; // inside m_region
    unsigned char* const m_data;     // capacity bytes after m_control; null for a session object
    const KovWaveKind m_kind;
};

#endif  // KOV_WAVE_RING_H

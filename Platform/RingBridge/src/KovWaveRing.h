// One shared wave object as this process sees it: a session's main object or
// a device ring. OS-independent; the OS part is KovShmRegion.
//
// A ring is single-producer single-consumer with nothing in shared memory that
// this side trusts: no lock, no pointer, and no size that is read back. Each
// position is written by one side only; every value loaded from the block is
// validated before use and every index is masked with our own capacity, so a
// peer that writes anything at any time can garble the audio but never make an
// access leave the mapping or a call wait.
#ifndef KOV_WAVE_RING_H
#define KOV_WAVE_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "KovShmRegion.h"

enum class KovWaveKind : std::uint32_t { Session = 1, Ring = 2 };

// Start of every shared object; a ring's data bytes follow it. Four cache
// lines, one per writer, so the two sides never write the same line.
struct KovWaveControl {
    // Written by the creator before magic is published (release); read-only afterwards.
    std::atomic<std::uint32_t> magic;
    std::atomic<std::uint32_t> version;
    std::atomic<std::uint32_t> kind;      // KovWaveKind
    std::atomic<std::uint32_t> capacity;  // checked at attach; our own constant is what is used
    std::uint8_t pad0[48];
    // Written by the producer only (Write, WritePositionEqualToReadPosition).
    std::atomic<std::uint64_t> writePos;  // free-running: bytes ever written
    std::atomic<std::uint64_t> dropPos;   // bytes before it are dropped, unread or not
    std::uint8_t pad1[48];
    // Written by the consumer only (Read, ReadPositionEqualToWritePosition).
    std::atomic<std::uint64_t> readPos;  // free-running: bytes ever consumed
    std::uint8_t pad2[56];
    // The capture handshake: status is raised by the device, cleared by the plug-in.
    std::atomic<std::uint32_t> status;
    std::atomic<std::uint32_t> capture;  // 1 while an application records; device only
    std::uint8_t pad3[56];
};
static_assert(sizeof(KovWaveControl) == 256, "the control block is part of the shared layout");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "shared atomics must be address-free across processes");

class KovWaveRing {
public:
    static constexpr std::uint32_t kMagic = 0x4B575652;  // "KWVR"
    static constexpr std::uint32_t kVersion = 2;

    // Bytes of the shared object of `kind` (control block plus data).
    static std::size_t ObjectSize(KovWaveKind kind);

    // Takes over a mapped region (owned from then on, also on failure). The
    // creator initialises and publishes it; anyone else waits, at most
    // KovShmRegion::kAttachTimeoutMs, until it is published and checks its layout.
    static int Attach(std::unique_ptr<KovShmRegion> region, bool created, KovWaveKind kind,
                      std::unique_ptr<KovWaveRing>* out);

    KovWaveKind Kind() const { return m_kind; }
    const std::string& Name() const { return m_region->Name(); }
    const KovShmRegion& Region() const { return *m_region; }

    // Any thread may call any operation; calls in this process are serialised
    // by m_mutex, calls of the other process are not and need not be. Results
    // are KovWaveResult codes (kKovWaveBroken once the object was shrunk under
    // us); out-parameters are written only on success.
    //
    // Unread bytes are [dropPos, writePos) when dropPos lies in [readPos,
    // writePos] and writePos is at most one capacity past it, however far
    // behind readPos is (a reader that fell behind a producer's drop);
    // otherwise [readPos, writePos) when that is at most one capacity. Any
    // other state (the reader ahead of the writer, more unread than the
    // capacity) no honest pair of sides can reach: it is a damaged ring, and
    // the side that meets it resets it through its own position.
    int Level(unsigned* bytes);
    // Consumer: copies min(len, unread) bytes. raiseStatus: the device read of
    // an application that records, which sets the status to 1 again while capture is open.
    int Read(void* buf, unsigned len, unsigned* got, bool raiseStatus);
    // Producer: appends what fits; never overwrites unread bytes.
    int Write(const void* buf, unsigned len, unsigned* written);
    // Consumer reset (ReadPositionEqualToWritePosition): readPos := writePos.
    int ResetAtConsumer();
    // Producer reset (WritePositionEqualToReadPosition): dropPos := writePos.
    // The producer may not move readPos, nor writePos backwards under a reader
    // that is copying, so it marks everything written so far as dropped; the
    // reader skips to dropPos and discards a copy that a drop overtook.
    int ResetAtProducer();
    // pair[1] := pair[0]; pair[0] := current status.
    int ShiftStatus(unsigned* pair);
    int SetStatus(unsigned status);
    // Open: capture flag and status 1; closed: both 0.
    int SetCapture(bool open);

private:
    KovWaveRing(std::unique_ptr<KovShmRegion> region, KovWaveKind kind);

    // Start of the unread bytes given the block's positions, or false when
    // they are inconsistent.
    static bool UnreadStart(std::uint64_t r, std::uint64_t d, std::uint64_t w, std::uint64_t* start);

    // n <= capacity bytes between the data at position `pos` (wrapping) and a buffer.
    void CopyOut(std::uint64_t pos, unsigned char* out, std::uint64_t n) const;
    void CopyIn(std::uint64_t pos, const unsigned char* in, std::uint64_t n);

    const std::unique_ptr<KovShmRegion> m_region;  // unmapped when the ring is destroyed
    KovWaveControl* const m_control;               // inside m_region
    unsigned char* const m_data;                   // capacity bytes after m_control; null for a session object
    const KovWaveKind m_kind;
    std::mutex m_mutex;  // serialises this process's operations on the ring
};

#endif  // KOV_WAVE_RING_H

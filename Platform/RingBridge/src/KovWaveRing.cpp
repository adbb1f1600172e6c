#include "KovWaveRing.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "DaxWaveMapping.h"
#include "KovWaveResult.h"

namespace {

constexpr std::uint64_t kCapacity = kDaxWaveRingCapacity;
static_assert((kCapacity & (kCapacity - 1)) == 0, "positions are masked: the capacity is a power of two");
constexpr std::uint64_t kMask = kCapacity - 1;
// Distances of 2^63 and more between the reader and the writer mean the
// reader is ahead: no honest pair of sides ever gets that far apart.
constexpr std::uint64_t kReaderAhead = 1ull << 63;

// A read whose copy a producer's drop overtook is tried again this often, then
// given up (a peer that keeps dropping cannot keep the reader busy).
constexpr int kReadTries = 3;

bool WaitForPublished(const KovWaveControl* control)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KovShmRegion::kAttachTimeoutMs);
    while (control->magic.load(std::memory_order_acquire) != KovWaveRing::kMagic) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#if defined(__SANITIZE_THREAD__)
#define KOV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOV_TSAN 1
#endif
#endif

// Orders the plain copies of data bytes against the position accesses around
// them, for the process on the other side. ThreadSanitizer does not model
// fences; within one process the ring's mutex orders everything, so there the
// fence is left out.
void Fence(std::memory_order order)
{
#if defined(KOV_TSAN)
    (void)order;
#else
    std::atomic_thread_fence(order);
#endif
}

std::uint64_t Min(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

}  // namespace

KovWaveRing::KovWaveRing(std::unique_ptr<KovShmRegion> region, KovWaveKind kind)
    : m_region(std::move(region)), m_control(static_cast<KovWaveControl*>(m_region->Data())),
      m_data(kind == KovWaveKind::Ring ? reinterpret_cast<unsigned char*>(m_control + 1) : nullptr), m_kind(kind)
{
}

std::size_t KovWaveRing::ObjectSize(KovWaveKind kind)
{
    return sizeof(KovWaveControl) + (kind == KovWaveKind::Ring ? kCapacity : 0);
}

int KovWaveRing::Attach(std::unique_ptr<KovShmRegion> region, bool created, KovWaveKind kind,
                        std::unique_ptr<KovWaveRing>* out)
{
    if (region->Size() != ObjectSize(kind)) {
        return kKovWaveLayoutMismatch;
    }
    auto* control = static_cast<KovWaveControl*>(region->Data());
    const std::uint32_t capacity = kind == KovWaveKind::Ring ? kDaxWaveRingCapacity : 0;
    if (created) {
        // Fresh (all zero) and unpublished: nobody else relies on it yet.
        control->version.store(kVersion, std::memory_order_relaxed);
        control->kind.store(static_cast<std::uint32_t>(kind), std::memory_order_relaxed);
        control->capacity.store(capacity, std::memory_order_relaxed);
        control->magic.store(kMagic, std::memory_order_release);
    } else if (!WaitForPublished(control)) {
        return region->Broken() ? kKovWaveBroken : kKovWaveTimeout;
    } else if (control->version.load(std::memory_order_relaxed) != kVersion ||
               control->kind.load(std::memory_order_relaxed) != static_cast<std::uint32_t>(kind) ||
               control->capacity.load(std::memory_order_relaxed) != capacity) {
        return kKovWaveLayoutMismatch;
    }
    if (region->Broken()) {
        return kKovWaveBroken;
    }
    out->reset(new (std::nothrow) KovWaveRing(std::move(region), kind));
    return *out == nullptr ? kKovWaveNoMemory : kKovWaveOk;
}

bool KovWaveRing::UnreadStart(std::uint64_t r, std::uint64_t d, std::uint64_t w, std::uint64_t* start)
{
    // Modular arithmetic on free-running positions: w - r is how far the
    // reader is behind, and an honest reader is never ahead of the writer.
    const std::uint64_t behind = w - r;
    if (behind >= kReaderAhead) {
        return false;
    }
    // A drop in [r, w]: the unread bytes start at it, however far the reader
    // has fallen behind, as long as the producer kept within one capacity of it.
    if (d - r <= behind && w - d <= kCapacity) {
        *start = d;
        return true;
    }
    // Otherwise the drop is behind the reader (or nowhere honest): the reader's
    // own position is the start, at most one capacity behind the writer.
    if (behind > kCapacity) {
        return false;
    }
    *start = r;
    return true;
}

// Offsets are masked, so a copy stays inside the data whatever the block said.
void KovWaveRing::CopyOut(std::uint64_t pos, unsigned char* out, std::uint64_t n) const
{
    const std::uint64_t at = pos & kMask;
    const std::uint64_t first = Min(n, kCapacity - at);
    std::memcpy(out, m_data + at, first);
    std::memcpy(out + first, m_data, n - first);
}

void KovWaveRing::CopyIn(std::uint64_t pos, const unsigned char* in, std::uint64_t n)
{
    const std::uint64_t at = pos & kMask;
    const std::uint64_t first = Min(n, kCapacity - at);
    std::memcpy(m_data + at, in, first);
    std::memcpy(m_data, in + first, n - first);
}

int KovWaveRing::Level(unsigned* bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The drop before the write position, as in Read.
    const std::uint64_t d = m_control->dropPos.load(std::memory_order_acquire);
    const std::uint64_t w = m_control->writePos.load(std::memory_order_acquire);
    const std::uint64_t r = m_control->readPos.load(std::memory_order_acquire);
    std::uint64_t start = w;
    if (!UnreadStart(r, d, w, &start)) {
        start = w;  // damaged: nothing in it counts as unread
    }
    if (m_region->Broken()) {
        return kKovWaveBroken;
    }
    *bytes = static_cast<unsigned>(w - start);
    return kKovWaveOk;
}

int KovWaveRing::Read(void* buf, unsigned len, unsigned* got, bool raiseStatus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* out = static_cast<unsigned char*>(buf);
    std::uint64_t n = 0;
    for (int tries = 0; tries < kReadTries; ++tries) {
        // The drop first: a drop published after this load is seen by the
        // check after the copy. Loaded after w, a drop that came between the
        // two loads would look like one already passed, and the bytes it gave
        // up (which the producer may be overwriting) would be handed out.
        const std::uint64_t d = m_control->dropPos.load(std::memory_order_acquire);
        const std::uint64_t w = m_control->writePos.load(std::memory_order_acquire);
        std::uint64_t start = w;
        if (!UnreadStart(m_control->readPos.load(std::memory_order_relaxed), d, w, &start)) {
            // The producer's position is nowhere near ours: start again from it.
            m_control->readPos.store(w, std::memory_order_release);
            n = 0;
            break;
        }
        n = Min(len, w - start);
        CopyOut(start, out, n);
        // A drop published after d was loaded frees the bytes just copied for
        // new writes: the copy may be torn, so it is discarded.
        Fence(std::memory_order_acquire);
        if (m_control->dropPos.load(std::memory_order_relaxed) == d) {
            m_control->readPos.store(start + n, std::memory_order_release);
            break;
        }
        n = 0;
    }
    if (raiseStatus && m_control->capture.load(std::memory_order_acquire) != 0) {
        m_control->status.store(1, std::memory_order_release);
    }
    if (m_region->Broken()) {
        return kKovWaveBroken;
    }
    *got = static_cast<unsigned>(n);
    return kKovWaveOk;
}

int KovWaveRing::Write(const void* buf, unsigned len, unsigned* written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t w = m_control->writePos.load(std::memory_order_relaxed);
    std::uint64_t start = w;
    if (!UnreadStart(m_control->readPos.load(std::memory_order_acquire),
                     m_control->dropPos.load(std::memory_order_relaxed), w, &start)) {
        // The consumer's position is nowhere near ours: drop what is there.
        m_control->dropPos.store(w, std::memory_order_relaxed);
        Fence(std::memory_order_seq_cst);
        start = w;
    }
    const std::uint64_t n = Min(len, kCapacity - (w - start));
    CopyIn(w, static_cast<const unsigned char*>(buf), n);
    m_control->writePos.store(w + n, std::memory_order_release);
    if (m_region->Broken()) {
        return kKovWaveBroken;
    }
    *written = static_cast<unsigned>(n);
    return kKovWaveOk;
}

int KovWaveRing::ResetAtConsumer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control->readPos.store(m_control->writePos.load(std::memory_order_acquire), std::memory_order_release);
    return m_region->Broken() ? kKovWaveBroken : kKovWaveOk;
}

int KovWaveRing::ResetAtProducer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control->dropPos.store(m_control->writePos.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The drop is visible before any byte written after it (the reader's check relies on it).
    Fence(std::memory_order_seq_cst);
    return m_region->Broken() ? kKovWaveBroken : kKovWaveOk;
}

int KovWaveRing::ShiftStatus(unsigned* pair)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned status = m_control->status.load(std::memory_order_acquire);
    if (m_region->Broken()) {
        return kKovWaveBroken;
    }
    pair[1] = pair[0];
    pair[0] = status;
    return kKovWaveOk;
}

int KovWaveRing::SetStatus(unsigned status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control->status.store(status, std::memory_order_release);
    return m_region->Broken() ? kKovWaveBroken : kKovWaveOk;
}

int KovWaveRing::SetCapture(bool open)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control->capture.store(open ? 1 : 0, std::memory_order_release);
    m_control->status.store(open ? 1 : 0, std::memory_order_release);
    return m_region->Broken() ? kKovWaveBroken : kKovWaveOk;
}

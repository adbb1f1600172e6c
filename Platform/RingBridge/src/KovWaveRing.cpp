#include "KovWaveRing.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "DaxWaveMapping.h"
#include "KovWaveResult.h"

namespace {

constexpr std::uint64_t kCapacity = kDaxWaveRingCapacity;
static_assert((kCapacity & (kCapacity - 1)) == 0, "positions are masked: the capacity is a power of two");
constexpr std::uint64_t kMask = kCapacity - 1;

bool WaitForPublished(const KovWaveControl* control)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(KovShmRegion::kAttachTimeoutMs);
    while (control->magic.load(std::memory_order_acquire) != KovWaveRing::kMagic) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

std::size_t KovWaveRing::ObjectSize(KovWaveKind kind)
{
    return sizeof(KovWaveControl) + (kind == KovWaveKind::Ring ? kCapacity : 0);
}

int KovWaveRing::Attach(KovShmRegion* region, bool created, KovWaveKind kind, KovWaveRing** out)
{
    if (region->Size() != ObjectSize(kind)) {
        return kKovWaveLayoutMismatch;
    }
    auto* control = static_cast<KovWaveControl*>(region->Data());
    const std::uint32_t capacity = kind == KovWaveKind::Ring ? kDaxWaveRingCapacity : 0;
    if (created) {
        // The object is fresh (all zero) and unpublished: nobody else touches it yet.
        control->version = kVersion;
        control->kind = static_cast<std::uint32_t>(kind);
        control->capacity = capacity;
        control->readPos = 0;
        control->writePos = 0;
        control->status = 0;
        control->capture = 0;
        control->magic.store(kMagic, std::memory_order_release);
    } else if (!WaitForPublished(control)) {
        return kKovWaveTimeout;
    } else if (control->version != kVersion || control->kind != static_cast<std::uint32_t>(kind) ||
               control->capacity != capacity) {
        return kKovWaveLayoutMismatch;
    }
    unsigned char* data = kind == KovWaveKind::Ring ? reinterpret_cast<unsigned char*>(control + 1) : nullptr;
    auto* ring = new (std::nothrow) KovWaveRing(region, control, data, kind);
    if (ring == nullptr) {
        return kKovWaveNoMemory;
    }
    *out = ring;
    return kKovWaveOk;
}

std::uint64_t KovWaveRing::UnreadLocked() const
{
    const std::uint64_t unread = m_control->writePos - m_control->readPos;
    return unread < kCapacity ? unread : kCapacity;
}

int KovWaveRing::Level(unsigned* bytes)
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    *bytes = static_cast<unsigned>(UnreadLocked());
    return kKovWaveOk;
}

int KovWaveRing::Read(void* buf, unsigned len, unsigned* got, bool raiseStatus)
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    const std::uint64_t unread = UnreadLocked();
    const std::uint64_t n = len < unread ? len : unread;
    // Offsets are masked, so the copy stays inside the data whatever the block says.
    const std::uint64_t at = m_control->readPos & kMask;
    const std::uint64_t first = n < kCapacity - at ? n : kCapacity - at;
    auto* out = static_cast<unsigned char*>(buf);
    std::memcpy(out, m_data + at, first);
    std::memcpy(out + first, m_data, n - first);
    m_control->readPos += n;
    if (raiseStatus && m_control->capture != 0) {
        m_control->status = 1;
    }
    *got = static_cast<unsigned>(n);
    return kKovWaveOk;
}

int KovWaveRing::Write(const void* buf, unsigned len, unsigned* written)
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    const std::uint64_t space = kCapacity - UnreadLocked();
    const std::uint64_t n = len < space ? len : space;
    const std::uint64_t at = m_control->writePos & kMask;
    const std::uint64_t first = n < kCapacity - at ? n : kCapacity - at;
    const auto* in = static_cast<const unsigned char*>(buf);
    std::memcpy(m_data + at, in, first);
    std::memcpy(m_data, in + first, n - first);
    m_control->writePos += n;
    *written = static_cast<unsigned>(n);
    return kKovWaveOk;
}

int KovWaveRing::DropUnreadAtWriter()
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    m_control->readPos = m_control->writePos;
    return kKovWaveOk;
}

int KovWaveRing::DropUnreadAtReader()
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    m_control->writePos = m_control->readPos;
    return kKovWaveOk;
}

int KovWaveRing::ShiftStatus(unsigned* pair)
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    pair[1] = pair[0];
    pair[0] = m_control->status;
    return kKovWaveOk;
}

int KovWaveRing::SetStatus(unsigned status)
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    m_control->status = status;
    return kKovWaveOk;
}

int KovWaveRing::SetCapture(bool open)
{
    KovShmLockGuard lock(*m_region);
    if (!lock.Locked()) {
        return kKovWaveLockFailed;
    }
    m_control->capture = open ? 1 : 0;
    m_control->status = open ? 1 : 0;
    return kKovWaveOk;
}

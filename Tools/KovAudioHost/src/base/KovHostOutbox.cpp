#include "KovHostOutbox.h"

#include <algorithm>
#include <cstring>

namespace {

// A record: its size (uint32, a multiple of 16), kind (uint16), the encoder
// complexity of its packet (int16, -1 unknown), the arrival time (int64), then the message's header and payload, padded
// to 16 bytes. Sizes, offsets and the ring are multiples of the record header's 16 bytes, so the space left before the
// ring's end always holds a filler's header.
constexpr size_t kRecordHeader = 16;  // also the unit every size is rounded to
constexpr uint32_t kKindMessage = 0;
constexpr uint32_t kKindFiller = 1;  // the rest of the ring up to its end is unused

size_t RoundUp16(size_t n)
{
    return (n + 15) & ~static_cast<size_t>(15);
}

void PutRecordHeader(unsigned char* at, uint32_t size, uint32_t kind, int complexity, int64_t tUs)
{
    const auto kind16 = static_cast<uint16_t>(kind);
    const auto complexity16 = static_cast<int16_t>(complexity);
    std::memcpy(at, &size, 4);
    std::memcpy(at + 4, &kind16, 2);
    std::memcpy(at + 6, &complexity16, 2);
    std::memcpy(at + 8, &tUs, 8);
}

}  // namespace

KovHostOutbox::KovHostOutbox(size_t bytes)
    : m_bytes(RoundUp16(std::max(bytes, RoundUp16(kRecordHeader + kKovMsgBufSize)))), m_ring(new unsigned char[m_bytes])
{
}

int KovHostOutbox::Push(int64_t tUs, const ModuleMsg* msg, int complexity)
{
    const uint32_t length = std::min(msg->length, kKovMsgPayloadCap);
    const size_t size = RoundUp16(kRecordHeader + kKovMsgHeaderSize + length);
    std::lock_guard<std::mutex> guard(m_pushLock);
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    const size_t offset = static_cast<size_t>(head % m_bytes);
    // A record never wraps: when it does not fit before the ring's end, a
    // filler takes the rest and the record starts at offset 0.
    const size_t filler = offset + size > m_bytes ? m_bytes - offset : 0;
    if (static_cast<uint64_t>(m_bytes) - (head - tail) < filler + size) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    if (filler > 0) {
        PutRecordHeader(m_ring.get() + offset, static_cast<uint32_t>(filler), kKindFiller, -1, 0);
    }
    unsigned char* at = m_ring.get() + (filler > 0 ? 0 : offset);
    PutRecordHeader(at, static_cast<uint32_t>(size), kKindMessage, complexity, tUs);
    std::memcpy(at + kRecordHeader, msg, kKovMsgHeaderSize);
    std::memcpy(at + kRecordHeader + kKovMsgHeaderSize, KovMsgPayload(msg), length);
    reinterpret_cast<ModuleMsg*>(at + kRecordHeader)->length = length;
    m_head.store(head + filler + size, std::memory_order_release);
    return 0;
}

KovHostOutbox::Record KovHostOutbox::Front()
{
    Record r;
    uint64_t tail = m_tail.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t head = m_head.load(std::memory_order_acquire);
        if (tail == head) {
            return r;
        }
        const unsigned char* at = m_ring.get() + tail % m_bytes;
        uint32_t size = 0;
        uint16_t kind = 0;
        int16_t complexity = -1;
        std::memcpy(&size, at, 4);
        std::memcpy(&kind, at + 4, 2);
        std::memcpy(&complexity, at + 6, 2);
        if (kind == kKindFiller) {
            tail += size;
            m_tail.store(tail, std::memory_order_release);
            continue;
        }
        std::memcpy(&r.tUs, at + 8, 8);
        r.complexity = complexity;
        r.msg = reinterpret_cast<const ModuleMsg*>(at + kRecordHeader);
        r.size = size;
        return r;
    }
}

void KovHostOutbox::Pop(size_t size)
{
    m_tail.store(m_tail.load(std::memory_order_relaxed) + size, std::memory_order_release);
}

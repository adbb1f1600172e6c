/*
 * Implements a ring buffer in which Push copies in behind the newest byte and Pop copies out from
 * the oldest, each in up to two pieces around the buffer's end, with m_head and m_size as the
 * shared position.
 */
#include "KovByteFifo.h"

#include <algorithm>
#include <cstring>
#include <new>

// m_data must be declared before m_capacity, whose value depends on it. Capacity 0 makes Push
// return before its modulo.
KovByteFifo::KovByteFifo(std::size_t capacity) noexcept
    : m_data(new (std::nothrow) unsigned char[capacity]), m_capacity(m_data != nullptr ? capacity : 0)
{
}

std::size_t KovByteFifo::Push(const void* data, std::size_t len) noexcept
{
    const std::size_t count = std::min(len, m_capacity - m_size);
    if (count == 0) {
        return 0;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    const std::size_t tail = (m_head + m_size) % m_capacity;
    // With capacity 10, head 6 and size 3, pushing 4 bytes puts 1 at index 9 and 3 at the front.
    const std::size_t first = std::min(count, m_capacity - tail);
    std::memcpy(m_data.get() + tail, in, first);
    std::memcpy(m_data.get(), in + first, count - first);
    m_size += count;
    return count;
}

std::size_t KovByteFifo::Pop(void* out, std::size_t len) noexcept
{
    const std::size_t count = std::min(len, m_size);
    if (count == 0) {
        return 0;
    }
    unsigned char* dst = static_cast<unsigned char*>(out);
    const std::size_t first = std::min(count, m_capacity - m_head);
    std::memcpy(dst, m_data.get() + m_head, first);
    std::memcpy(dst + first, m_data.get(), count - first);
    m_head = (m_head + count) % m_capacity;
    m_size -= count;
    return count;
}

void KovByteFifo::Clear() noexcept
{
    m_head = 0;
    m_size = 0;
}

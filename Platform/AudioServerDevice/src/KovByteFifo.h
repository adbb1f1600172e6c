// A bounded first-in first-out queue of bytes on one buffer allocated up front.
#ifndef KOV_BYTE_FIFO_H
#define KOV_BYTE_FIFO_H

#include <cstddef>
#include <memory>

// Not thread-safe: the owner serialises every call.
class KovByteFifo {
public:
    // Allocates capacity bytes once; if that fails the queue holds nothing.
    explicit KovByteFifo(std::size_t capacity) noexcept;

    // Appends what fits of data[0, len); returns the bytes stored. Nothing is overwritten.
    std::size_t Push(const void* data, std::size_t len) noexcept;
    // Moves up to len of the oldest bytes into out; returns the bytes moved.
    std::size_t Pop(void* out, std::size_t len) noexcept;
    void Clear() noexcept;

    std::size_t Size() const noexcept { return m_size; }
    std::size_t Capacity() const noexcept { return m_capacity; }

private:
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_capacity;
    std::size_t m_head = 0;  // index of the oldest byte
    std::size_t m_size = 0;  // bytes stored, at most m_capacity
};

#endif  // KOV_BYTE_FIFO_H

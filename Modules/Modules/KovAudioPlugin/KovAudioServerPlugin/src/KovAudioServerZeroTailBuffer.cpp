#include "KovAudioServerZeroTailBuffer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

#ifndef NDEBUG
// The bytes past the mark a debug build checks at each clear: where a writer
// that overran its declared length left them. Checking the whole 2 MiB decode
// buffer per packet made the sanitizer builds and the fuzzers many times slower.
constexpr unsigned kCheckedTail = 64 * 1024;

// Whether n bytes from p are all zero; compares in blocks.
bool AllZero(const char* p, unsigned n)
{
    static const char kZeros[4096] = {};
    while (n > 0) {
        const unsigned step = n < sizeof kZeros ? n : static_cast<unsigned>(sizeof kZeros);
        if (std::memcmp(p, kZeros, step) != 0) {
            return false;
        }
        p += step;
        n -= step;
    }
    return true;
}
#endif

}  // namespace

KovAudioSvrZeroTailBuffer::~KovAudioSvrZeroTailBuffer()
{
    std::free(m_data);
}

bool KovAudioSvrZeroTailBuffer::Allocate(unsigned size)
{
    std::free(m_data);
    m_data = static_cast<char*>(std::calloc(size, 1));
    m_size = m_data != nullptr ? size : 0;
    m_mark = 0;
    return m_data != nullptr;
}

void KovAudioSvrZeroTailBuffer::Clear()
{
    if (m_data == nullptr) {
        return;
    }
    // A writer that wrote past the mark it declared breaks the invariant.
    assert(AllZero(m_data + m_mark, m_size - m_mark < kCheckedTail ? m_size - m_mark : kCheckedTail) &&
           "a write reached past its mark");
    std::memset(m_data, 0, m_mark);
    m_mark = 0;
}

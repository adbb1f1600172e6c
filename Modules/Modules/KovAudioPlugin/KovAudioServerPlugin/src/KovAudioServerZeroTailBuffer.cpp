#include "KovAudioServerZeroTailBuffer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

#ifndef NDEBUG
// Whether n bytes from p are all zero; compares in blocks, so that a debug
// build checks a 2 MiB buffer per packet at memory speed.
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
    assert(AllZero(m_data + m_mark, m_size - m_mark) && "a write reached past its mark");
    std::memset(m_data, 0, m_mark);
    m_mark = 0;
}

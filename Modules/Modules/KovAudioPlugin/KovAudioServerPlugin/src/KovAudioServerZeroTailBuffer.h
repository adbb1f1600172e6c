// A buffer whose every byte at and past a mark is zero, so that making it all
// zero again costs only what was written since the last clear, as a clear of
// the whole buffer would leave it. Debug builds check the invariant at each
// clear, over the 64 KiB past the mark.
//
// Threads: no lock; each buffer belongs to one thread at a time (the play
// thread's packet buffers, the host thread's decode buffer). Allocates only in
// Allocate.
#ifndef KOV_AUDIO_SERVER_ZERO_TAIL_BUFFER_H
#define KOV_AUDIO_SERVER_ZERO_TAIL_BUFFER_H

class KovAudioSvrZeroTailBuffer {
public:
    KovAudioSvrZeroTailBuffer() = default;
    ~KovAudioSvrZeroTailBuffer();
    KovAudioSvrZeroTailBuffer(const KovAudioSvrZeroTailBuffer&) = delete;
    KovAudioSvrZeroTailBuffer& operator=(const KovAudioSvrZeroTailBuffer&) = delete;

    // `size` zero bytes (calloc: the pages of a large buffer become resident
    // only where something is written); false when there is no memory.
    bool Allocate(unsigned size);

    char* Data() const { return m_data; }
    unsigned Size() const { return m_size; }

    // Makes the whole buffer zero, clearing only the bytes below the mark.
    void Clear();
    // After a write from the start: no byte at or past n was written.
    void MarkWritten(unsigned n) { m_mark = n < m_size ? n : m_size; }
    // After a write of which nothing is known (a failed codec call): the next
    // clear covers the whole buffer.
    void MarkUnknown() { m_mark = m_size; }

private:
    char* m_data = nullptr;  // owned; m_size bytes
    unsigned m_size = 0;
    unsigned m_mark = 0;  // every byte at and past it is zero
};

#endif  // KOV_AUDIO_SERVER_ZERO_TAIL_BUFFER_H

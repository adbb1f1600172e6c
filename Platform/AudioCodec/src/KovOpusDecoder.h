// Opus decoder: one packet in, its PCM out.
#ifndef KOV_OPUS_DECODER_H
#define KOV_OPUS_DECODER_H

#include <opus/opus.h>

#include <vector>

#include "KovAudioCodec.h"

// Used by one thread at a time. Every buffer is allocated by Init; Decode
// allocates nothing.
class KovOpusDecoder final : public AudioDecoder {
public:
    KovOpusDecoder() = default;
    KovOpusDecoder(const KovOpusDecoder&) = delete;
    KovOpusDecoder& operator=(const KovOpusDecoder&) = delete;
    ~KovOpusDecoder() override;

    // Decodes one packet into interleaved s16le PCM, never more than outCap
    // bytes; 0 with *outLen set on success. Negative, with *outLen 0, for an
    // empty packet (no loss concealment here), a packet that does not parse,
    // a packet whose PCM would not fit outCap, or before a successful Init.
    int Decode(const unsigned char* in, unsigned inLen, char* out, unsigned outCap, unsigned* outLen) override;

    // sampleFmt 1, 1 or 2 channels, 8/12/16/24/48 kHz. 0 on success.
    int Init(int sampleFmt, int channels, int sampleRate) override;

private:
    void Release();

    OpusDecoder* m_decoder = nullptr;
    std::vector<opus_int16> m_pcm;  // 120 ms, used when out is not 2-byte aligned
    int m_channels = 0;
    int m_maxSamples = 0;  // samples per channel in 120 ms
    bool m_ready = false;
};

#endif  // KOV_OPUS_DECODER_H

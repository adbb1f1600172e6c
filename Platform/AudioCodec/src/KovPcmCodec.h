// PCM pass-through codec: the "encoded" bytes are the PCM bytes, unchanged.
#ifndef KOV_PCM_CODEC_H
#define KOV_PCM_CODEC_H

#include "KovAudioCodec.h"

// Sample formats the pass-through accepts at Init.
constexpr int kKovPcmMaxSampleFmt = 2;

// Used by one thread at a time.
class KovPcmEncoder final : public AudioEncoder {
public:
    // Copies all inLen bytes to out and returns inLen; fails (negative, out
    // untouched) when inLen exceeds outCap or before a successful Init.
    int Encode(const char* in, int inLen, char* out, int outCap, int* outLen) override;
    // Formats 0 to 2, positive channels and rate, samplesPerPacket >= 0.
    int Init(int sampleFmt, int channels, int sampleRate, int samplesPerPacket) override;

private:
    bool m_ready = false;
};

// Used by one thread at a time.
class KovPcmDecoder final : public AudioDecoder {
public:
    // Copies all inLen bytes to out (0 bytes is a valid, empty packet); fails
    // when inLen exceeds outCap or before a successful Init.
    int Decode(const unsigned char* in, unsigned inLen, char* out, unsigned outCap, unsigned* outLen) override;
    // Formats 0 to 2, positive channels and rate.
    int Init(int sampleFmt, int channels, int sampleRate) override;

private:
    bool m_ready = false;
};

#endif  // KOV_PCM_CODEC_H

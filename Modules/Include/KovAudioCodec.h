// Codec library: encoder and decoder objects made by the factory.
// Codec 0 passes PCM through unchanged; codec 1 is Opus.
#ifndef KOV_AUDIO_CODEC_H
#define KOV_AUDIO_CODEC_H

#include "KovExport.h"

constexpr int kKovCodecPcm = 0;
constexpr int kKovCodecOpus = 1;

// Virtual operations in this slot order: Encode, Init, destructor.
// One object is used by one thread at a time.
class KOV_AUDIOCODEC_API AudioEncoder {
public:
    // Encodes inLen bytes of PCM into out (never more than outCap bytes).
    // Returns the input bytes consumed and stores the output bytes in *outLen;
    // negative on failure.
    virtual int Encode(const char* in, int inLen, char* out, int outCap, int* outLen) = 0;
    // 0 on success. Every call on an encoder whose Init failed fails.
    virtual int Init(int sampleFmt, int channels, int sampleRate, int samplesPerPacket) = 0;
    virtual ~AudioEncoder();
};

// Virtual operations in this slot order: Decode, Init, destructor.
class KOV_AUDIOCODEC_API AudioDecoder {
public:
    // Decodes inLen bytes into PCM in out (never more than outCap bytes) and
    // stores the PCM byte count in *outLen. Negative on failure.
    virtual int Decode(const unsigned char* in, unsigned inLen, char* out, unsigned outCap, unsigned* outLen) = 0;
    // 0 on success.
    virtual int Init(int sampleFmt, int channels, int sampleRate) = 0;
    virtual ~AudioDecoder();
};

class KOV_AUDIOCODEC_API KovAudioCodecFactory {
public:
    // Null for an unknown codec number (or while a creation failure is injected).
    // The caller owns the result and deletes it.
    static AudioEncoder* CreateEncoder(int codec);
    static AudioDecoder* CreateDecoder(int codec);
};

extern "C" {
// Host side, fault injection for tests: the next `encoders` encoder and
// `decoders` decoder creations return null. Thread-safe.
KOV_AUDIOCODEC_API void KovAudioCodecFailNextCreates(int encoders, int decoders);
// The complexity (0 to 10) the Opus encoders of this process use from their
// next packet on; it moves with the process's load (KovAudioCodecHostControl.h).
// Thread-safe, lock-free.
KOV_AUDIOCODEC_API int KovAudioCodecComplexityInUse(void);
}

#endif  // KOV_AUDIO_CODEC_H

// Codec library: encoder and decoder objects made by the factory.
// Codec 0 passes PCM through unchanged; codec 1 is Opus.
#ifndef KOV_AUDIO_CODEC_H
#define KOV_AUDIO_CODEC_H

#include "KovExport.h"

constexpr int kKovCodecPcm = 0;
constexpr int kKovCodecOpus = 1;

// Each operation is documented in one layout: what it does, then Params,
// Result, Thread and On failure (what an out-parameter holds then). An
// object is used by one thread at a time; distinct objects are independent.

// Virtual operations in this slot order: Encode, Init, destructor.
class KOV_AUDIOCODEC_API AudioEncoder {
public:
    // Encodes one packet of PCM.
    //   Params: in, inLen bytes of interleaved PCM of the Init format;
    //   out, outCap bytes of room; outLen, receives the output bytes.
    //   Result: the input bytes consumed (all of inLen), or negative (not
    //   initialised, null pointer, too much input, output that would not
    //   fit, the codec refused).
    //   Thread: the object's one thread at a time.
    //   On failure: *outLen is 0 (outLen null: nothing written); out is untouched.
    virtual int Encode(const char* in, int inLen, char* out, int outCap, int* outLen) = 0;
    // Sets the format: sample format (1: 16-bit), channels, rate in Hz and
    // samples per packet (per channel).
    //   Result: 0, or negative for a format the codec refuses.
    //   Thread: the object's one thread, before the first Encode.
    //   On failure: every later Encode fails.
    virtual int Init(int sampleFmt, int channels, int sampleRate, int samplesPerPacket) = 0;
    virtual ~AudioEncoder();
};

// Virtual operations in this slot order: Decode, Init, destructor.
class KOV_AUDIOCODEC_API AudioDecoder {
public:
    // Decodes one packet into PCM.
    //   Params: in, inLen bytes of codec output (untrusted); out, outCap bytes
    //   of room; outLen, receives the PCM bytes.
    //   Result: 0, or negative (not initialised, null pointer, output that
    //   would not fit, a packet the codec refuses).
    //   Thread: the object's one thread at a time.
    //   On failure: *outLen is 0 (outLen null: nothing written); out may hold
    //   anything within its first outCap bytes.
    virtual int Decode(const unsigned char* in, unsigned inLen, char* out, unsigned outCap, unsigned* outLen) = 0;
    // Sets the format of the PCM produced: sample format, channels, rate in Hz.
    //   Result: 0, or negative for a format the codec refuses.
    //   Thread: the object's one thread, before the first Decode.
    //   On failure: every later Decode fails.
    virtual int Init(int sampleFmt, int channels, int sampleRate) = 0;
    virtual ~AudioDecoder();
};

class KOV_AUDIOCODEC_API KovAudioCodecFactory {
public:
    // Makes an encoder (decoder) of codec 0 (PCM) or 1 (Opus).
    //   Params: codec, the codec number.
    //   Result: a new object that the caller owns and deletes; null for an
    //   unknown number, no memory, or while a creation failure is injected.
    //   Thread: any thread.
    //   On failure: null; nothing to release.
    static AudioEncoder* CreateEncoder(int codec);
    static AudioDecoder* CreateDecoder(int codec);
};

extern "C" {
// Host side, fault injection for tests: the next `encoders` encoder and
// `decoders` decoder creations return null.
//   Params: the two counts (0 or less: none; each replaces its pending count).
//   Result: none.  Thread: any thread.  On failure: cannot fail.
KOV_AUDIOCODEC_API void KovAudioCodecFailNextCreates(int encoders, int decoders);
}

#endif  // KOV_AUDIO_CODEC_H

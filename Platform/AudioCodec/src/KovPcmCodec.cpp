/*
 * Passes PCM through unchanged in both directions, so encoding and decoding are the same
 * bounds-checked copy. Init only checks the format and sets the ready flag; neither object keeps
 * the format or any audio, so packets do not depend on each other. A call copies its whole input
 * or, on failure, leaves out untouched.
 */
#include "KovPcmCodec.h"

#include <cstring>

#include "KovCodecErrors.h"

namespace {

bool PcmFormatSupported(int sampleFmt, int channels, int sampleRate)
{
    return sampleFmt >= 0 && sampleFmt <= kKovPcmMaxSampleFmt && channels > 0 && sampleRate > 0;
}

}  // namespace

int KovPcmEncoder::Init(int sampleFmt, int channels, int sampleRate, int samplesPerPacket)
{
    // Assigned on failure too, so a refused Init also makes a previously ready encoder unusable.
    m_ready = PcmFormatSupported(sampleFmt, channels, sampleRate) && samplesPerPacket >= 0;
    return m_ready ? 0 : kKovCodecErrArg;
}

int KovPcmEncoder::Encode(const char* in, int inLen, char* out, int outCap, int* outLen)
{
    if (outLen == nullptr) {
        return m_ready ? kKovCodecErrArg : kKovCodecErrNotReady;
    }
    *outLen = 0;
    if (!m_ready) {
        return kKovCodecErrNotReady;
    }
    if (inLen < 0 || (inLen > 0 && (in == nullptr || out == nullptr))) {
        return kKovCodecErrArg;
    }
    if (inLen > outCap) {
        return kKovCodecErrCapacity;
    }
    // An empty input may come with null buffers, and memcpy must not be given null even for zero
    // bytes.
    if (inLen > 0) {
        std::memcpy(out, in, static_cast<size_t>(inLen));
    }
    *outLen = inLen;
    return inLen;
}

int KovPcmDecoder::Init(int sampleFmt, int channels, int sampleRate)
{
    m_ready = PcmFormatSupported(sampleFmt, channels, sampleRate);
    return m_ready ? 0 : kKovCodecErrArg;
}

int KovPcmDecoder::Decode(const unsigned char* in, unsigned inLen, char* out, unsigned outCap, unsigned* outLen)
{
    if (outLen == nullptr) {
        return m_ready ? kKovCodecErrArg : kKovCodecErrNotReady;
    }
    *outLen = 0;
    if (!m_ready) {
        return kKovCodecErrNotReady;
    }
    if (inLen > 0 && (in == nullptr || out == nullptr)) {
        return kKovCodecErrArg;
    }
    if (inLen > outCap) {
        return kKovCodecErrCapacity;
    }
    if (inLen > 0) {
        std::memcpy(out, in, inLen);
    }
    *outLen = inLen;
    return 0;
}

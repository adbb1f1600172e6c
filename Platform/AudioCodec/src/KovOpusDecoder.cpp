/*
 * Turns one Opus packet per call into interleaved 16-bit PCM. Init must succeed first: it sizes a
 * fallback buffer for the longest packet and creates the libopus decoder, whose state carries over
 * between packets, so the packets of a stream go through one object in order. Decode writes
 * straight into the caller's buffer when its address suits 16-bit samples and goes through the
 * fallback buffer otherwise.
 */
#include "KovOpusDecoder.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "KovCodecErrors.h"
#include "KovOpusParams.h"

KovOpusDecoder::~KovOpusDecoder()
{
    Release();
}

void KovOpusDecoder::Release()
{
    m_ready = false;
    if (m_decoder != nullptr) {
        opus_decoder_destroy(m_decoder);
        m_decoder = nullptr;
    }
}

int KovOpusDecoder::Init(int sampleFmt, int channels, int sampleRate)
{
    // Frees the decoder of an earlier Init and clears m_ready, so after a failed Init, Decode
    // refuses packets until a later one succeeds.
    Release();
    if (!KovOpusFormatSupported(sampleFmt, channels, sampleRate)) {
        return kKovCodecErrArg;
    }
    m_channels = channels;
    m_maxSamples = KovOpusMaxPacketSamples(sampleRate);
    try {
        m_pcm.assign(static_cast<size_t>(m_maxSamples) * channels, 0);
    } catch (const std::bad_alloc&) {
        return kKovCodecErrNoMemory;
    }
    int err = OPUS_OK;
    m_decoder = opus_decoder_create(sampleRate, channels, &err);
    if (m_decoder == nullptr || err != OPUS_OK) {
        Release();
        return kKovCodecErrCodec;
    }
    m_ready = true;
    return 0;
}

int KovOpusDecoder::Decode(const unsigned char* in, unsigned inLen, char* out, unsigned outCap, unsigned* outLen)
{
    if (outLen == nullptr) {
        return m_ready ? kKovCodecErrArg : kKovCodecErrNotReady;
    }
    *outLen = 0;
    if (!m_ready) {
        return kKovCodecErrNotReady;
    }
    if (in == nullptr || inLen == 0 || inLen > static_cast<unsigned>(INT_MAX) || out == nullptr) {
        return kKovCodecErrArg;
    }
    const unsigned frameBytes = 2u * static_cast<unsigned>(m_channels);
    // Rounds down to whole sample frames: in stereo, outCap 7 gives 7 / 4 = 1 sample per channel,
    // and outCap 3 gives 0, which is refused below.
    unsigned capSamples = outCap / frameBytes;
    // m_pcm holds m_maxSamples per channel, so a larger outCap must not let opus write past its
    // end.
    if (capSamples > static_cast<unsigned>(m_maxSamples)) {
        capSamples = static_cast<unsigned>(m_maxSamples);
    }
    if (capSamples == 0) {
        return kKovCodecErrCapacity;
    }
    // opus writes at most capSamples samples per channel, which fit in outCap.
    const bool aligned = reinterpret_cast<std::uintptr_t>(out) % alignof(opus_int16) == 0;
    opus_int16* pcm = aligned ? reinterpret_cast<opus_int16*>(out) : m_pcm.data();
    const int n = opus_decode(m_decoder, in, static_cast<opus_int32>(inLen), pcm, static_cast<int>(capSamples), 0);
    if (n < 0) {
        return n == OPUS_BUFFER_TOO_SMALL ? kKovCodecErrCapacity : kKovCodecErrCodec;
    }
    const unsigned bytes = static_cast<unsigned>(n) * frameBytes;
    if (!aligned) {
        std::memcpy(out, m_pcm.data(), bytes);
    }
    *outLen = bytes;
    return 0;
}

/*
 * Repeats a sender's work on one chunk of PCM, converting, encoding and decoding it, so that its
 * packets and audio can serve as a yardstick. Init builds the codec pair and, only when the
 * formats differ, a converter. Each chunk then needs Encode followed by Decode, which reads the
 * packet Encode left behind. Encoder, decoder and converter persist between chunks, so chunks must
 * come in stream order for the results to match another encoder's.
 */
#include "KovHostReference.h"

#include <opus/opus.h>

#include "KovAudioCodec.h"
#include "KovAudioCodecHostControl.h"
#include "KovAudioResample.h"
#include "KovHostPacket.h"

namespace {

constexpr size_t kMaxDecodedBytes = 65536;  // above any decoded packet of the payload area

}  // namespace

KovHostReference::~KovHostReference()
{
    delete m_encoder;
    delete m_decoder;
    if (m_converter != nullptr) {
        KovAudioResampleClose(m_converter);
    }
}

int KovHostReference::Init(const KovHostReferenceFormat& f)
{
    AudioEncoder* encoder = KovAudioCodecFactory::CreateEncoder(f.codec);
    m_decoder = KovAudioCodecFactory::CreateDecoder(f.codec);
    if (encoder == nullptr || m_decoder == nullptr || encoder->Init(1, f.channels, f.rate, f.samplesPerPacket) != 0 ||
        m_decoder->Init(1, f.channels, f.rate) != 0) {
        // Only the local encoder is freed here; the decoder is already in its member and goes with
        // the destructor.
        delete encoder;
        return -1;
    }
    if (f.inRate != f.rate || f.inChannels != f.channels) {
        const ResampleParam p{f.inChannels, f.inRate, f.channels, f.rate};
        if (KovAudioResampleInit(&p, &m_converter) != 0) {
            // Nulled so the destructor does not close a converter that failed to open.
            m_converter = nullptr;
            delete encoder;
            return -1;
        }
        // Room for one packet and 64 spare frames, as a converter may return slightly more than
        // the nominal count: 320 samples give 384 frames.
        m_converted.assign(static_cast<size_t>(f.samplesPerPacket + 64) * static_cast<size_t>(f.channels), 0);
    }
    m_channels = f.channels;
    m_inChannels = f.inChannels;
    m_packet.assign(kKovPacketMaxCodecBytes, 0);
    m_decoded.assign(kMaxDecodedBytes / sizeof(int16_t), 0);
    // Stored only once everything else is ready, so Encode after a failed Init finds null and
    // returns -1.
    m_encoder = encoder;
    return 0;
}

int KovHostReference::Encode(const int16_t* chunk, size_t inFrames, int complexity)
{
    // Cleared first, so a failed call leaves no earlier packet for Decode to pick up.
    m_packetBytes = 0;
    m_inputFrames = 0;
    if (m_encoder == nullptr || chunk == nullptr || complexity < -1 || complexity > 10) {
        return -1;
    }
    // -1 from a PCM encoder: it has no complexity to follow.
    KovAudioCodecPinEncoderComplexity(m_encoder, complexity >= 0 ? complexity : kKovHostEncoderComplexity);
    // Without a converter this borrows the caller's buffer, which must stay unchanged for as long
    // as the input is read.
    m_input = chunk;
    m_inputFrames = inFrames;
    if (m_converter != nullptr) {
        const int inLen = static_cast<int>(inFrames * static_cast<size_t>(m_inChannels) * sizeof(int16_t));
        int outLen = static_cast<int>(m_converted.size() * sizeof(int16_t));
        if (KovAudioResampleConvert(m_converter, reinterpret_cast<const char*>(chunk), inLen,
                                    reinterpret_cast<char*>(m_converted.data()), &outLen) != 0) {
            m_inputFrames = 0;
            return -1;
        }
        m_input = m_converted.data();
        // Counts what the converter really produced: 640 bytes of mono are 320 frames.
        m_inputFrames = static_cast<size_t>(outLen) / (sizeof(int16_t) * static_cast<size_t>(m_channels));
    }
    const int inLen = static_cast<int>(m_inputFrames * static_cast<size_t>(m_channels) * sizeof(int16_t));
    int outLen = 0;
    const int used =
        m_encoder->Encode(reinterpret_cast<const char*>(m_input), inLen, reinterpret_cast<char*>(m_packet.data()),
                          static_cast<int>(m_packet.size()), &outLen);
    // The encoder must consume the whole input; a partial take would leave the packet covering
    // less audio than the chunk.
    if (used != inLen || outLen <= 0 || static_cast<size_t>(outLen) > m_packet.size()) {
        return -1;
    }
    m_packetBytes = static_cast<size_t>(outLen);
    return 0;
}

int KovHostReference::Decode()
{
    m_decodedFrames = 0;
    if (m_decoder == nullptr || m_packetBytes == 0) {
        return -1;
    }
    unsigned outLen = 0;
    const unsigned cap = static_cast<unsigned>(m_decoded.size() * sizeof(int16_t));
    const unsigned frameBytes = static_cast<unsigned>(m_channels) * 2u;
    // A negative result, output beyond the buffer or a partial frame all leave the decoded frame
    // count at 0.
    if (m_decoder->Decode(m_packet.data(), static_cast<unsigned>(m_packetBytes),
                          reinterpret_cast<char*>(m_decoded.data()), cap, &outLen) < 0 ||
        outLen > cap || outLen % frameBytes != 0) {
        return -1;
    }
    m_decodedFrames = outLen / frameBytes;
    return 0;
}

int KovHostReference::LagFrames(int codec, int rate, int channels)
{
    if (codec != 1) {
        return 0;
    }
    // The codec library's encoders use the restricted low-delay application.
    int err = 0;
    // A throwaway encoder is created just to ask for its delay, which depends on rate and
    // application. If creation or the query fails, the lag is reported as 0.
    OpusEncoder* enc = opus_encoder_create(rate, channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    if (enc == nullptr || err != OPUS_OK) {
        return 0;
    }
    opus_int32 lookahead = 0;
    if (opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) {
        lookahead = 0;
    }
    opus_encoder_destroy(enc);
    return static_cast<int>(lookahead);
}

// The simulator's own copy of the plug-in's playback chain for one stream:
// optionally the converter to the stream's format (the metrics route's
// 16 kHz mono), then an encoder of the same codec and settings the plug-in
// uses, then a decoder. Fed every chunk the plug-in encoded for this stream,
// in the order written, it yields the packet the plug-in must have sent and
// the PCM a client must have heard.
//
// Each packet is encoded on its own call with the encoder complexity the
// plug-in's packet was made at (its encoder pinned to it), so that a plug-in
// whose complexity moves with the load is followed packet by packet.
//
// One thread at a time. Init allocates everything; Encode and Decode allocate
// nothing.
#ifndef KOV_HOST_REFERENCE_H
#define KOV_HOST_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

class AudioDecoder;
class AudioEncoder;

// The Opus complexity of the codec library's encoders while the process keeps
// up; a packet whose complexity is unknown is encoded at it.
constexpr int kKovHostEncoderComplexity = 5;

struct KovHostReferenceFormat {
    int codec = 0;
    int inRate = 0;  // the speaker's chunks
    int inChannels = 0;
    int rate = 0;  // the stream's format; differs from the input: a converter in front
    int channels = 0;
    int samplesPerPacket = 0;  // frames per packet in the stream's format
};

class KovHostReference {
public:
    KovHostReference() = default;
    ~KovHostReference();
    KovHostReference(const KovHostReference&) = delete;
    KovHostReference& operator=(const KovHostReference&) = delete;

    // 0, or -1 when the codec or converter refuses the format.
    int Init(const KovHostReferenceFormat& format);
    bool Ready() const { return m_encoder != nullptr; }

    // One chunk of inFrames frames in the input format: converts it (when a
    // converter is in front) and encodes it at `complexity` (0..10; -1:
    // kKovHostEncoderComplexity; PCM ignores it). 0, or -1 (conversion or
    // encode failed, or a complexity out of range).
    int Encode(const int16_t* chunk, size_t inFrames, int complexity);
    // After Encode: the stream-format PCM that went into the encoder, and the packet.
    const int16_t* Input() const { return m_input; }
    size_t InputFrames() const { return m_inputFrames; }
    const unsigned char* Packet() const { return m_packet.data(); }
    size_t PacketBytes() const { return m_packetBytes; }

    // Decodes the last packet with the reference decoder. 0, or -1.
    int Decode();
    const int16_t* Decoded() const { return m_decoded.data(); }
    size_t DecodedFrames() const { return m_decodedFrames; }

    // Frames by which the decoded signal lags the encoder's input: the Opus
    // encoder's look-ahead at `rate` (0 for PCM or an unknown codec).
    static int LagFrames(int codec, int rate, int channels);

private:
    AudioEncoder* m_encoder = nullptr;  // owned
    AudioDecoder* m_decoder = nullptr;  // owned
    void* m_converter = nullptr;        // owned; null when the formats are equal
    int m_channels = 0;
    int m_inChannels = 0;
    std::vector<int16_t> m_converted;
    const int16_t* m_input = nullptr;
    size_t m_inputFrames = 0;
    std::vector<unsigned char> m_packet;
    size_t m_packetBytes = 0;
    std::vector<int16_t> m_decoded;
    size_t m_decodedFrames = 0;
};

#endif  // KOV_HOST_REFERENCE_H

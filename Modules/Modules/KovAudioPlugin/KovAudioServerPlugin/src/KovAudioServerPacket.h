// The audio packet both directions carry inside a module message: a fixed
// 13-byte header, then the codec's output. The header: marker (LE16), 1,
// 0x0102 (LE16), 48000 (LE32), 512 (LE32). The marker says which PCM the
// codec carries: the session's format (0xA1A1) or 16 kHz mono on the metrics
// route (0xA1A2).
#ifndef KOV_AUDIO_SERVER_PACKET_H
#define KOV_AUDIO_SERVER_PACKET_H

#include <cstdint>

constexpr unsigned kKovPacketHeaderSize = 13;
constexpr unsigned kKovPacketMaxPayload = 5120;
constexpr unsigned kKovPacketBufSize = kKovPacketHeaderSize + kKovPacketMaxPayload;  // 5133
constexpr uint16_t kKovPacketMarkerPlay = 0xA1A1;
constexpr uint16_t kKovPacketMarkerRs = 0xA1A2;

// The metrics route's PCM: 16 kHz mono, at most kKovRsBufSize bytes per packet
// after conversion.
constexpr int kKovRsSampleRate = 16000;
constexpr int kKovRsChannels = 1;
constexpr unsigned kKovRsBufSize = 3840;

// Writes the fixed 13-byte header with the given marker.
void KovAudioSvrWritePacketHeader(char* packet, uint16_t marker);
// The marker of a packet of at least kKovPacketHeaderSize bytes.
inline uint16_t KovAudioSvrPacketMarker(const unsigned char* packet)
{
    return static_cast<uint16_t>(packet[0] | (packet[1] << 8));
}

#endif  // KOV_AUDIO_SERVER_PACKET_H

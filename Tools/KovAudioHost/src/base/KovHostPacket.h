// The audio packet and module message headers as the host simulator writes
// and checks them: the simulator's names over the wire format of KovAudioWire.h.
#ifndef KOV_HOST_PACKET_H
#define KOV_HOST_PACKET_H

#include <cstdint>

#include "KovAudioWire.h"
#include "KovModuleMsg.h"

constexpr uint16_t kKovMarkerPlay = kKovPacketMarkerPlay;  // configured play/record format
constexpr uint16_t kKovMarkerRs16k = kKovPacketMarkerRs;   // 16000 Hz mono
constexpr uint32_t kKovPacketMaxCodecBytes = kKovMsgPayloadCap - kKovPacketHeaderSize;

enum class KovHostPacketKind { Play, Rs16k };

// A checked view into a received packet; points into the caller's buffer.
struct KovHostPacketView {
    KovHostPacketKind kind = KovHostPacketKind::Play;
    const unsigned char* codecData = nullptr;
    uint32_t codecBytes = 0;
};

// Results of KovHostParsePacket.
constexpr int kKovPacketOk = 0;
constexpr int kKovPacketTooShort = -1;
constexpr int kKovPacketBadHeader = -2;  // bytes 2..12 are not 01 02 01 80 BB 00 00 00 02 00 00
constexpr int kKovPacketBadMarker = -3;

// Checks the whole 13-byte header (marker A1 A1 or A2 A1 and the fixed bytes)
// of a packet of len bytes; never reads past len. *out is set on kKovPacketOk only.
int KovHostParsePacket(const unsigned char* packet, uint32_t len, KovHostPacketView* out);

// Writes the 13-byte header with the given marker.
void KovHostWritePacketHeader(unsigned char* packet, uint16_t marker);

// Fills the six header words of a message the host sends to the plug-in.
void KovHostFillMsgHeader(ModuleMsg* msg, int32_t sourceModule, int32_t targetModule, int32_t type, uint32_t length);

#endif  // KOV_HOST_PACKET_H

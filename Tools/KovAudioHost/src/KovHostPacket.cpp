/*
 * Checks and writes the packet header that precedes the codec data: a two-byte marker, then eleven
 * constant bytes. Parser and writer share kFixedBytes, so they cannot disagree on the constant
 * part. A separate helper fills the message header.
 */
#include "KovHostPacket.h"

#include <cstring>

namespace {

// Bytes 2..12: 1, 0x0102, 48000, 512, little-endian.
constexpr unsigned char kFixedBytes[11] = {0x01, 0x02, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};

}  // namespace

int KovHostParsePacket(const unsigned char* packet, uint32_t len, KovHostPacketView* out)
{
    if (packet == nullptr || len < kKovPacketHeaderSize) {
        return kKovPacketTooShort;
    }
    // Every failure returns before out is touched.
    if (std::memcmp(packet + 2, kFixedBytes, sizeof kFixedBytes) != 0) {
        return kKovPacketBadHeader;
    }
    // The marker is little-endian: bytes 0x34 0x12 give 0x1234.
    const uint16_t marker = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
    if (marker == kKovMarkerPlay) {
        out->kind = KovHostPacketKind::Play;
    } else if (marker == kKovMarkerRs16k) {
        out->kind = KovHostPacketKind::Rs16k;
    } else {
        return kKovPacketBadMarker;
    }
    // Points into the caller's packet without copying, so the view is valid only as long as that
    // buffer. A packet of just the header gives codecBytes 0.
    out->codecData = packet + kKovPacketHeaderSize;
    out->codecBytes = len - kKovPacketHeaderSize;
    return kKovPacketOk;
}

void KovHostWritePacketHeader(unsigned char* packet, uint16_t marker)
{
    packet[0] = static_cast<unsigned char>(marker & 0xFF);
    packet[1] = static_cast<unsigned char>(marker >> 8);
    std::memcpy(packet + 2, kFixedBytes, sizeof kFixedBytes);
}

void KovHostFillMsgHeader(ModuleMsg* msg, int32_t sourceModule, int32_t targetModule, int32_t type, uint32_t length)
{
    msg->reserved0 = 0;
    msg->sourceModule = sourceModule;
    msg->reserved2 = 0;
    msg->targetModule = targetModule;
    msg->type = type;
    msg->length = length;
}

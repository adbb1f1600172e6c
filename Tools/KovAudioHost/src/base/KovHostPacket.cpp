/*
 * Maps the wire format's verdicts and headers onto the simulator's own result codes and packet
 * view, keeping no state between calls.
 */
#include "KovHostPacket.h"

int KovHostParsePacket(const unsigned char* packet, uint32_t len, KovHostPacketView* out)
{
    const KovAudioPacketParsed parsed = KovAudioPacketParse(packet, len, KovAudioPacketCheck::kStrict);
    // Each verdict other than kOk needs a case that returns, because leaving the switch leads to
    // the success path that fills *out.
    switch (parsed.verdict) {
    case KovAudioPacketVerdict::kOk:
        break;
    case KovAudioPacketVerdict::kTooShort:
        return kKovPacketTooShort;
    case KovAudioPacketVerdict::kBadConstants:
        return kKovPacketBadHeader;
    case KovAudioPacketVerdict::kUnknownMarker:
        return kKovPacketBadMarker;
    }
    // The strict parse has already refused unknown markers, so whatever is not kKovMarkerRs16k is
    // taken as Play.
    out->kind = parsed.header.marker == kKovMarkerRs16k ? KovHostPacketKind::Rs16k : KovHostPacketKind::Play;
    out->codecData = parsed.codec;
    out->codecBytes = parsed.codecBytes;
    return kKovPacketOk;
}

void KovHostWritePacketHeader(unsigned char* packet, uint16_t marker)
{
    KovAudioPacketWriteHeader(packet, KovAudioPacketHeaderFor(marker));
}

void KovHostFillMsgHeader(ModuleMsg* msg, int32_t sourceModule, int32_t targetModule, int32_t type, uint32_t length)
{
    KovWireWriteMsgHeader(reinterpret_cast<unsigned char*>(msg),
                          ModuleMsg{0, sourceModule, 0, targetModule, type, length});
}

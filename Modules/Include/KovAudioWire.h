// The two wire formats of the audio path: the module message header (the
// frame of every message between the plug-in and the host, KovModuleMsg.h)
// and the audio packet inside the audio messages. Every integer is
// little-endian and written or read byte by byte here, whatever the machine.
// Header-only: the plug-in, the host simulator, the fuzzers and the
// benchmarks write and check these bytes through this file alone.
//
// Module message header, 24 bytes, six 32-bit words (ModuleMsg):
//
//   offset  size  field         value
//        0     4  reserved0     0 on every message the plug-in sends
//        4     4  sourceModule  the sender's module (0x140A: the plug-in)
//        8     4  reserved2     0 on every message the plug-in sends
//       12     4  targetModule  the receiver's module
//       16     4  type          the message type (signed)
//       20     4  length        payload bytes that follow the header
//
// Audio packet, the payload of message types 0x1405 and 0x3607 (plug-in to
// client) and 0x140A (client to plug-in): a 13-byte header, then the codec's
// output, fields packed without gaps:
//
//   offset  size  field          value
//        0     2  marker         0xA1A1 (bytes A1 A1): PCM of the configured
//                                format; 0xA1A2 (bytes A2 A1): 16000 Hz mono,
//                                the metrics route
//        2     1  tag            1
//        3     2  layout         0x0102 (bytes 02 01)
//        5     4  nominalRate    48000 (bytes 80 BB 00 00)
//        9     4  nominalFrames  512 (bytes 00 02 00 00)
//       13     n  codec output   1..5120 bytes on the plug-in's own packets
//
// Bytes 2 to 12 are constants of the format, the same on every packet: the
// 48000 is not the stream's sample rate (which the configuration message
// gives, and the marker chooses between) and the 512 is not the number of
// samples in the packet (20 ms at 48 kHz is 960). Only the marker tells a
// receiver anything. The plug-in's receiving side reads the marker alone
// (0xA1A2 is 16 kHz mono, every other value the recording format); a strict
// receiver (the host simulator) also refuses a packet whose constants differ.
#ifndef KOV_AUDIO_WIRE_H
#define KOV_AUDIO_WIRE_H

#include <cstddef>
#include <cstdint>

#include "KovModuleMsg.h"

// Little-endian fields at p (which holds at least the field's size).
inline void KovWirePutLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void KovWirePutLe32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
}

inline uint16_t KovWireGetLe16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t KovWireGetLe32(const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// ---- Module message header

// Writes the six words of `h` at the start of `buf` (at least
// kKovMsgHeaderSize bytes); the payload behind it is left alone.
inline void KovWireWriteMsgHeader(unsigned char* buf, const ModuleMsg& h)
{
    KovWirePutLe32(buf + offsetof(ModuleMsg, reserved0), static_cast<uint32_t>(h.reserved0));
    KovWirePutLe32(buf + offsetof(ModuleMsg, sourceModule), static_cast<uint32_t>(h.sourceModule));
    KovWirePutLe32(buf + offsetof(ModuleMsg, reserved2), static_cast<uint32_t>(h.reserved2));
    KovWirePutLe32(buf + offsetof(ModuleMsg, targetModule), static_cast<uint32_t>(h.targetModule));
    KovWirePutLe32(buf + offsetof(ModuleMsg, type), static_cast<uint32_t>(h.type));
    KovWirePutLe32(buf + offsetof(ModuleMsg, length), h.length);
}

// The header of a message the plug-in sends: reserved words 0, from the audio server module.
inline ModuleMsg KovWireServerMsgHeader(int32_t target, int32_t type, uint32_t length)
{
    return ModuleMsg{0, kKovModuleAudioServer, 0, target, type, length};
}

// Why a message header was refused.
enum class KovWireMsgVerdict {
    kOk,
    kTooShort,        // fewer than kKovMsgHeaderSize bytes
    kPayloadTooLong,  // length above kKovMsgPayloadCap, or above the bytes behind the header
};

// Reads the header of the `size` bytes at buf into *out, never past `size`;
// *out holds the words read whenever the header was there (kOk or
// kPayloadTooLong), and is left alone on kTooShort.
inline KovWireMsgVerdict KovWireParseMsgHeader(const unsigned char* buf, size_t size, ModuleMsg* out)
{
    if (buf == nullptr || size < kKovMsgHeaderSize) {
        return KovWireMsgVerdict::kTooShort;
    }
    out->reserved0 = static_cast<int32_t>(KovWireGetLe32(buf + offsetof(ModuleMsg, reserved0)));
    out->sourceModule = static_cast<int32_t>(KovWireGetLe32(buf + offsetof(ModuleMsg, sourceModule)));
    out->reserved2 = static_cast<int32_t>(KovWireGetLe32(buf + offsetof(ModuleMsg, reserved2)));
    out->targetModule = static_cast<int32_t>(KovWireGetLe32(buf + offsetof(ModuleMsg, targetModule)));
    out->type = static_cast<int32_t>(KovWireGetLe32(buf + offsetof(ModuleMsg, type)));
    out->length = KovWireGetLe32(buf + offsetof(ModuleMsg, length));
    if (out->length > kKovMsgPayloadCap || out->length > size - kKovMsgHeaderSize) {
        return KovWireMsgVerdict::kPayloadTooLong;
    }
    return KovWireMsgVerdict::kOk;
}

// ---- Audio packet

constexpr uint16_t kKovPacketMarkerPlay = 0xA1A1;  // the configured play (or recording) format
constexpr uint16_t kKovPacketMarkerRs = 0xA1A2;    // 16000 Hz mono, the metrics route

// The header's fields, by name; the defaults are the format's constants.
struct KovAudioPacketHeader {
    uint16_t marker = kKovPacketMarkerPlay;
    uint8_t tag = 1;
    uint16_t layout = 0x0102;
    uint32_t nominalRate = 48000;
    uint32_t nominalFrames = 512;
};

constexpr uint32_t kKovPacketMarkerOffset = 0;
constexpr uint32_t kKovPacketTagOffset = 2;
constexpr uint32_t kKovPacketLayoutOffset = 3;
constexpr uint32_t kKovPacketNominalRateOffset = 5;
constexpr uint32_t kKovPacketNominalFramesOffset = 9;
constexpr uint32_t kKovPacketHeaderSize = 13;    // where the codec output starts
constexpr uint32_t kKovPacketMaxPayload = 5120;  // codec output of one of the plug-in's packets, at most
constexpr uint32_t kKovPacketBufSize = kKovPacketHeaderSize + kKovPacketMaxPayload;  // 5133

static_assert(kKovPacketTagOffset == kKovPacketMarkerOffset + 2, "audio packet layout");
static_assert(kKovPacketLayoutOffset == kKovPacketTagOffset + 1, "audio packet layout");
static_assert(kKovPacketNominalRateOffset == kKovPacketLayoutOffset + 2, "audio packet layout");
static_assert(kKovPacketNominalFramesOffset == kKovPacketNominalRateOffset + 4, "audio packet layout");
static_assert(kKovPacketHeaderSize == kKovPacketNominalFramesOffset + 4, "audio packet header is 13 bytes");
static_assert(kKovPacketBufSize == 5133, "the plug-in's audio packets are at most 5133 bytes");
static_assert(kKovPacketBufSize <= kKovMsgPayloadCap, "an audio packet fits one message");

// The header every packet carries with `marker`.
inline KovAudioPacketHeader KovAudioPacketHeaderFor(uint16_t marker)
{
    KovAudioPacketHeader h;
    h.marker = marker;
    return h;
}

// Writes the 13 header bytes of `h` at `packet` (at least kKovPacketHeaderSize bytes).
inline void KovAudioPacketWriteHeader(unsigned char* packet, const KovAudioPacketHeader& h)
{
    KovWirePutLe16(packet + kKovPacketMarkerOffset, h.marker);
    packet[kKovPacketTagOffset] = h.tag;
    KovWirePutLe16(packet + kKovPacketLayoutOffset, h.layout);
    KovWirePutLe32(packet + kKovPacketNominalRateOffset, h.nominalRate);
    KovWirePutLe32(packet + kKovPacketNominalFramesOffset, h.nominalFrames);
}

// How much of a received packet a parse checks.
enum class KovAudioPacketCheck {
    kMarkerOnly,  // the plug-in's receiving side: any marker, bytes 2..12 unread
    kStrict,      // one of the two markers and the format's constants
};

// Why a packet was refused.
enum class KovAudioPacketVerdict {
    kOk,
    kTooShort,       // fewer bytes than the header
    kBadConstants,   // kStrict: bytes 2..12 are not 01 02 01 80 BB 00 00 00 02 00 00
    kUnknownMarker,  // kStrict: neither 0xA1A1 nor 0xA1A2
};

// A parsed packet; codec points into the caller's buffer.
struct KovAudioPacketParsed {
    KovAudioPacketVerdict verdict = KovAudioPacketVerdict::kTooShort;
    KovAudioPacketHeader header;           // the fields read (the marker alone with kMarkerOnly)
    const unsigned char* codec = nullptr;  // the codec output, on kOk
    uint32_t codecBytes = 0;               // len - 13, on kOk; 0 otherwise
};

// Parses the `len` bytes at packet, never reading past len.
inline KovAudioPacketParsed KovAudioPacketParse(const unsigned char* packet, uint32_t len, KovAudioPacketCheck check)
{
    KovAudioPacketParsed out;
    if (packet == nullptr || len < kKovPacketHeaderSize) {
        return out;
    }
    out.header.marker = KovWireGetLe16(packet + kKovPacketMarkerOffset);
    if (check == KovAudioPacketCheck::kStrict) {
        const KovAudioPacketHeader fixed;
        out.header.tag = packet[kKovPacketTagOffset];
        out.header.layout = KovWireGetLe16(packet + kKovPacketLayoutOffset);
        out.header.nominalRate = KovWireGetLe32(packet + kKovPacketNominalRateOffset);
        out.header.nominalFrames = KovWireGetLe32(packet + kKovPacketNominalFramesOffset);
        if (out.header.tag != fixed.tag || out.header.layout != fixed.layout ||
            out.header.nominalRate != fixed.nominalRate || out.header.nominalFrames != fixed.nominalFrames) {
            out.verdict = KovAudioPacketVerdict::kBadConstants;
            return out;
        }
        if (out.header.marker != kKovPacketMarkerPlay && out.header.marker != kKovPacketMarkerRs) {
            out.verdict = KovAudioPacketVerdict::kUnknownMarker;
            return out;
        }
    }
    out.verdict = KovAudioPacketVerdict::kOk;
    out.codec = packet + kKovPacketHeaderSize;
    out.codecBytes = len - kKovPacketHeaderSize;
    return out;
}

#endif  // KOV_AUDIO_WIRE_H

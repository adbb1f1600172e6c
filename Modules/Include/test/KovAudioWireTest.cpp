// The wire formats byte by byte: what the writers put down, and what the
// parsers accept, refuse and why.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KovAudioWire.h"

namespace {

// A packet header is 13 bytes with multi-byte fields low byte first: marker 0xA1A2 goes out as A2
// A1, and the rate 48000 (0xBB80) as 80 BB 00 00 from offset 5.
TEST(KovAudioWire, PacketHeaderBytesAreExact)
{
    struct Case {
        uint16_t marker;
        unsigned char bytes[13];
    } cases[] = {
        {kKovPacketMarkerPlay, {0xA1, 0xA1, 0x01, 0x02, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {kKovPacketMarkerRs, {0xA2, 0xA1, 0x01, 0x02, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // One byte more than the header, prefilled with 0xEE, so that a write past offset 12 shows
        // up in p[13].
        unsigned char p[14];
        std::memset(p, 0xEE, sizeof p);
        KovAudioPacketWriteHeader(p, KovAudioPacketHeaderFor(c.marker));
        EXPECT_EQ(0, std::memcmp(p, c.bytes, 13)) << std::hex << c.marker;
        EXPECT_EQ(0xEE, p[13]) << "the codec output is left alone";
    }
}

// Runs each packet through both checks. Length is tested under both, while a changed marker or
// constant field is refused only under kStrict: 0xA3 in byte 0 gives kUnknownMarker there but kOk
// under kMarkerOnly.
TEST(KovAudioWire, PacketParseSaysWhyItRefuses)
{
    unsigned char good[16];
    KovAudioPacketWriteHeader(good, KovAudioPacketHeaderFor(kKovPacketMarkerRs));
    good[13] = 7;
    good[14] = 8;
    good[15] = 9;
    struct Case {
        const char* name;
        int changedByte;  // -1: none
        unsigned char value;
        uint32_t len;
        KovAudioPacketVerdict strict;
        KovAudioPacketVerdict markerOnly;
    } cases[] = {
        {"whole", -1, 0, 16, KovAudioPacketVerdict::kOk, KovAudioPacketVerdict::kOk},
        {"header alone", -1, 0, 13, KovAudioPacketVerdict::kOk, KovAudioPacketVerdict::kOk},
        {"one byte short", -1, 0, 12, KovAudioPacketVerdict::kTooShort, KovAudioPacketVerdict::kTooShort},
        {"empty", -1, 0, 0, KovAudioPacketVerdict::kTooShort, KovAudioPacketVerdict::kTooShort},
        {"unknown marker", 0, 0xA3, 16, KovAudioPacketVerdict::kUnknownMarker, KovAudioPacketVerdict::kOk},
        {"tag", 2, 0x02, 16, KovAudioPacketVerdict::kBadConstants, KovAudioPacketVerdict::kOk},
        {"layout", 4, 0x02, 16, KovAudioPacketVerdict::kBadConstants, KovAudioPacketVerdict::kOk},
        {"nominal rate", 5, 0x81, 16, KovAudioPacketVerdict::kBadConstants, KovAudioPacketVerdict::kOk},
        {"nominal frames", 12, 0x01, 16, KovAudioPacketVerdict::kBadConstants, KovAudioPacketVerdict::kOk},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so that a read past len is an out-of-bounds read under ASan.
        std::vector<unsigned char> p(good, good + c.len);
        // Rows that change a byte keep all 16 bytes, so the index stays inside the copy; a new row
        // must keep changedByte below len.
        if (c.changedByte >= 0) {
            p[static_cast<size_t>(c.changedByte)] = c.value;
        }
        const auto checks = {KovAudioPacketCheck::kStrict, KovAudioPacketCheck::kMarkerOnly};
        for (KovAudioPacketCheck check : checks) {
            const KovAudioPacketParsed r = KovAudioPacketParse(p.data(), c.len, check);
            const KovAudioPacketVerdict expected = check == KovAudioPacketCheck::kStrict ? c.strict : c.markerOnly;
            EXPECT_EQ(expected, r.verdict) << c.name;
            if (r.verdict == KovAudioPacketVerdict::kOk) {
                EXPECT_EQ(p.data() + 13, r.codec) << c.name;
                // For 16 bytes this is 3 codec bytes; for 13 it is 0, with codec still pointing
                // just past the header rather than null.
                EXPECT_EQ(c.len - 13, r.codecBytes) << c.name;
                EXPECT_EQ(KovWireGetLe16(p.data()), r.header.marker) << c.name;
            } else {
                EXPECT_EQ(nullptr, r.codec) << c.name;
                EXPECT_EQ(0u, r.codecBytes) << c.name;
            }
        }
    }
    // A null pointer is reported as too short even with a sufficient length of 16, so the parser
    // must test it before reading the marker.
    EXPECT_EQ(KovAudioPacketVerdict::kTooShort, KovAudioPacketParse(nullptr, 16, KovAudioPacketCheck::kStrict).verdict);
}

TEST(KovAudioWire, MessageHeaderIsSixLittleEndianWords)
{
    unsigned char buf[kKovMsgHeaderSize + 2];
    std::memset(buf, 0xEE, sizeof buf);
    KovWireWriteMsgHeader(buf, KovWireServerMsgHeader(kKovModuleRtsa, kKovMsgRtsaQuery, 2));
    const unsigned char expected[kKovMsgHeaderSize] = {0,    0,    0, 0, 0x0A, 0x14, 0, 0, 0, 0, 0, 0,
                                                       0x0A, 0x36, 0, 0, 0x03, 0x36, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(buf, expected, sizeof expected));
    EXPECT_EQ(0xEE, buf[kKovMsgHeaderSize]) << "the payload is left alone";

    // Negative words go out in two's complement, low byte first: -2 is FE FF FF FF at offset 8 and
    // -3 is FD FF FF FF at offset 16. The writer also puts down a length far above the payload cap
    // without checking it.
    ModuleMsg signedWords{-1, 0, -2, 0, -3, 0xFFFFFFFFu};
    KovWireWriteMsgHeader(buf, signedWords);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(0xFF, buf[i]);
        EXPECT_EQ(0xFF, buf[20 + i]);
    }
    EXPECT_EQ(0xFE, buf[8]);
    EXPECT_EQ(0xFD, buf[16]);
}

// Each case overwrites the length word and cuts the buffer to size. A claim fits only if the bytes
// after the 24-byte header cover it: 5 claimed with 4 present is kPayloadTooLong, and 23 bytes in
// total is kTooShort.
TEST(KovAudioWire, MessageHeaderParseSaysWhyItRefuses)
{
    std::vector<unsigned char> buf(kKovMsgHeaderSize + 4, 0);
    KovWireWriteMsgHeader(buf.data(), ModuleMsg{0, kKovModuleAudioClient, 0, kKovModuleAudioServer, -5, 4});
    struct Case {
        uint32_t claimed;
        size_t size;
        KovWireMsgVerdict verdict;
    } cases[] = {
        {4, kKovMsgHeaderSize + 4, KovWireMsgVerdict::kOk},
        {0, kKovMsgHeaderSize, KovWireMsgVerdict::kOk},
        {5, kKovMsgHeaderSize + 4, KovWireMsgVerdict::kPayloadTooLong},
        {kKovMsgPayloadCap + 1, kKovMsgHeaderSize + 4, KovWireMsgVerdict::kPayloadTooLong},
        {0, kKovMsgHeaderSize - 1, KovWireMsgVerdict::kTooShort},
    };
    for (const Case& c : cases) {
        KovWirePutLe32(buf.data() + offsetof(ModuleMsg, length), c.claimed);
        std::vector<unsigned char> exact(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(c.size));
        ModuleMsg out{9, 9, 9, 9, 9, 9};
        EXPECT_EQ(c.verdict, KovWireParseMsgHeader(exact.data(), exact.size(), &out)) << c.claimed << " " << c.size;
        if (c.verdict == KovWireMsgVerdict::kTooShort) {
            EXPECT_EQ(9, out.type) << "left alone";
            continue;
        }
        // Reached for kPayloadTooLong as well as kOk: the header is filled in even when the claim
        // is refused, so the claimed length can still be read.
        EXPECT_EQ(kKovModuleAudioClient, out.sourceModule);
        EXPECT_EQ(kKovModuleAudioServer, out.targetModule);
        EXPECT_EQ(-5, out.type);
        EXPECT_EQ(c.claimed, out.length);
    }
}

}  // namespace

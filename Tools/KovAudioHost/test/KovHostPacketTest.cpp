/*
 * Pins the bytes of the 13-byte packet header and the 24-byte message header, so a change of
 * layout or byte order fails here. Packets are written and then parsed from the same buffer, which
 * checks writer and parser against each other. The parser is also given headers with a single
 * wrong byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KovHostPacket.h"

namespace {

TEST(KovHostPacket, HeaderBytesAreExact)
{
    unsigned char p[13] = {};
    KovHostWritePacketHeader(p, kKovMarkerPlay);
    const unsigned char play[13] = {0xA1, 0xA1, 0x01, 0x02, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(p, play, 13));
    KovHostWritePacketHeader(p, kKovMarkerRs16k);
    EXPECT_EQ(0xA2, p[0]);
    EXPECT_EQ(0xA1, p[1]);
    EXPECT_EQ(0, std::memcmp(p + 2, play + 2, 11));
}

TEST(KovHostPacket, ParseChoosesTheStreamByMarker)
{
    // 20 bytes less the 13 of the header leave 7 codec bytes; a header alone still parses, with 0.
    unsigned char p[20] = {};
    KovHostWritePacketHeader(p, kKovMarkerPlay);
    KovHostPacketView v;
    ASSERT_EQ(kKovPacketOk, KovHostParsePacket(p, sizeof p, &v));
    EXPECT_EQ(KovHostPacketKind::Play, v.kind);
    EXPECT_EQ(p + 13, v.codecData);
    EXPECT_EQ(7u, v.codecBytes);
    KovHostWritePacketHeader(p, kKovMarkerRs16k);
    ASSERT_EQ(kKovPacketOk, KovHostParsePacket(p, 13, &v));
    EXPECT_EQ(KovHostPacketKind::Rs16k, v.kind);
    EXPECT_EQ(0u, v.codecBytes);
}

TEST(KovHostPacket, BrokenPacketsAreRefused)
{
    unsigned char p[13] = {};
    KovHostWritePacketHeader(p, kKovMarkerPlay);
    KovHostPacketView v;
    EXPECT_EQ(kKovPacketTooShort, KovHostParsePacket(p, 12, &v));
    EXPECT_EQ(kKovPacketTooShort, KovHostParsePacket(nullptr, 13, &v));
    // Starts behind the two marker bytes, which have an error code of their own; the fresh copy
    // keeps every round to one wrong byte.
    for (int i = 2; i < 13; ++i) {
        unsigned char q[13];
        std::memcpy(q, p, 13);
        q[i] ^= 0x10;
        EXPECT_EQ(kKovPacketBadHeader, KovHostParsePacket(q, 13, &v)) << i;
    }
    p[0] = 0xA3;
    EXPECT_EQ(kKovPacketBadMarker, KovHostParsePacket(p, 13, &v));
}

TEST(KovHostPacket, MessageHeaderWords)
{
    unsigned char buf[kKovMsgBufSize];
    // Filled with non-zero bytes first, so the zero words expected below must have been written.
    std::memset(buf, 0xEE, sizeof buf);
    auto* msg = reinterpret_cast<ModuleMsg*>(buf);
    KovHostFillMsgHeader(msg, kKovModuleAudioClient, kKovModuleAudioServer, kKovMsgAudioData, 300);
    const unsigned char expected[24] = {0,    0,    0, 0, 0x0B, 0x14, 0, 0, 0,    0,    0, 0,
                                        0x0A, 0x14, 0, 0, 0x0A, 0x14, 0, 0, 0x2C, 0x01, 0, 0};
    EXPECT_EQ(0, std::memcmp(buf, expected, 24));
}

}  // namespace

/*
 * Checks two in-memory layouts byte for byte: the 40-byte default configuration record and the
 * message frame, whose payload starts right after its header.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AudioSvrCfgInfo.h"
#include "KovContext.h"
#include "KovModuleMsg.h"

namespace {

TEST(KovAbi, DefaultRecordBytes)
{
    // The four one-byte fields sit at offsets 20..23 as 1, 2, 1, 2.
    unsigned char bytes[sizeof(AudioSvrCfgInfo)];
    std::memcpy(bytes, &kAudioSvrCfgDefaults, sizeof bytes);
    // Words are low byte first: 0x80, 0xBB, 0, 0 at offsets 12 and 28 reads 48000, so this holds
    // on a little-endian host only.
    const unsigned char expected[40] = {1, 0, 0, 0, 1, 0, 0, 0, 1,    0,    0, 0, 0x80, 0xBB, 0, 0, 20, 0, 0, 0,
                                        1, 2, 1, 2, 1, 0, 0, 0, 0x80, 0xBB, 0, 0, 20,   0,    0, 0, 1,  0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
}

TEST(KovAbi, MessagePayloadFollowsHeader)
{
    unsigned char buf[kKovMsgBufSize] = {};
    auto* msg = reinterpret_cast<ModuleMsg*>(buf);
    EXPECT_EQ(KovMsgPayload(msg), buf + 24);
    EXPECT_EQ(kKovMsgPayloadCap, 25676u);
}

}  // namespace

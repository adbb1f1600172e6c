/*
 * Checks what the simulator records of its messages: the JSON trace and the packet counters.
 * Messages are built in a raw buffer with KovHostFillMsgHeader, formatted by KovHostTrace into a
 * line or a file, and read back with KovTestJson, so a malformed line fails the test. The counters
 * are fed directly and need no message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KovHostMsgCounters.h"
#include "KovHostPacket.h"
#include "KovHostTrace.h"
#include "KovTestJson.h"

namespace {

TEST(KovHostTrace, LineCarriesHeaderWordsAndPayload)
{
    unsigned char buf[kKovMsgBufSize] = {};
    auto* msg = reinterpret_cast<ModuleMsg*>(buf);
    // The length 18 counts the characters of the payload without the terminating zero that strcpy
    // adds, so the expected hex text has 36 digits and no trailing 00.
    KovHostFillMsgHeader(msg, kKovModuleAudioServer, kKovModuleAudioClient, kKovMsgRecordStop, 18);
    std::strcpy(reinterpret_cast<char*>(KovMsgPayload(msg)), "{\"version\":-24159}");
    char line[512];
    // The arguments after the buffer are the time in microseconds, the session and the direction,
    // where false means out.
    const size_t n = KovHostTrace::Format(line, sizeof line, 1234, 3, false, msg);
    ASSERT_GT(n, 0u);
    KovTestJson doc;
    ASSERT_TRUE(KovTestJson::Parse(line, &doc)) << line;
    EXPECT_EQ(1234.0, doc["t_us"].number);
    EXPECT_EQ(3.0, doc["session"].number);
    EXPECT_EQ("out", doc["dir"].text);
    EXPECT_EQ(0.0, doc["reserved0"].number);
    EXPECT_EQ(5130.0, doc["sourceModule"].number);
    EXPECT_EQ(0.0, doc["reserved2"].number);
    EXPECT_EQ(5131.0, doc["targetModule"].number);
    EXPECT_EQ(5127.0, doc["type"].number);
    EXPECT_EQ(18.0, doc["length"].number);
    EXPECT_EQ("7b2276657273696f6e223a2d32343135397d", doc["payload_hex"].text);
}

TEST(KovHostTrace, FileLinesParseAndLengthIsBounded)
{
    const std::string path = ::testing::TempDir() + "kov_trace_test.jsonl";
    KovHostTrace trace;
    ASSERT_EQ(0, trace.Open(path));
    std::vector<unsigned char> buf(kKovMsgBufSize, 0xAB);
    auto* msg = reinterpret_cast<ModuleMsg*>(buf.data());
    // The header claims far more bytes than the buffer holds. Without the clamp, Write would read
    // beyond its end.
    KovHostFillMsgHeader(msg, kKovModuleAudioClient, kKovModuleAudioServer, kKovMsgAudioData, 0xFFFFFFFFu);
    trace.Write(1, 1, true, msg);  // a length beyond the payload area is clamped
    // The buffer still holds 0xAB bytes, so the empty payload_hex expected below shows that the
    // length decides and not the content.
    KovHostFillMsgHeader(msg, 0, kKovModuleAudioServer, kKovMsgClientConnect, 0);
    trace.Write(2, 1, true, msg);
    // The file is closed before it is read, so no line is still waiting in a buffer.
    trace.Close();

    std::ifstream in(path);
    std::string line;
    std::vector<KovTestJson> lines;
    while (std::getline(in, line)) {
        lines.emplace_back();
        ASSERT_TRUE(KovTestJson::Parse(line, &lines.back()));
    }
    ASSERT_EQ(2u, lines.size());
    // Each payload byte takes two hex digits.
    EXPECT_EQ(2.0 * kKovMsgPayloadCap, static_cast<double>(lines[0]["payload_hex"].text.size()));
    EXPECT_EQ("in", lines[0]["dir"].text);
    EXPECT_EQ(129.0, lines[1]["type"].number);
    EXPECT_EQ("", lines[1]["payload_hex"].text);
    std::remove(path.c_str());
}

TEST(KovHostMsgCounters, CountsPerDirectionAndType)
{
    KovHostMsgCounters c;
    c.Add(false, 0x1405, 300, 100);
    // The second packet carries an earlier time, 50 after 100, so the first and last times must be
    // the least and the greatest, not those of the first and last call.
    c.Add(false, 0x1405, 200, 50);
    c.Add(true, 0x1405, 7, 10);
    c.Add(false, 0x7777, 1, 5);
    const auto out = c.Get(false, KovHostMsgCounters::SlotOf(0x1405));
    EXPECT_EQ(2u, out.packets);
    EXPECT_EQ(500u, out.bytes);
    EXPECT_EQ(50, out.firstUs);
    EXPECT_EQ(100, out.lastUs);
    EXPECT_EQ(1u, c.Get(true, KovHostMsgCounters::SlotOf(0x1405)).packets);
    // An unknown type is still counted, in a shared slot whose type reads as -1.
    const int other = KovHostMsgCounters::SlotOf(0x7777);
    EXPECT_EQ(-1, KovHostMsgCounters::SlotType(other));
    EXPECT_EQ(1u, c.Get(false, other).packets);
    EXPECT_EQ(0u, c.Get(true, KovHostMsgCounters::SlotOf(0x81)).packets);
}

}  // namespace

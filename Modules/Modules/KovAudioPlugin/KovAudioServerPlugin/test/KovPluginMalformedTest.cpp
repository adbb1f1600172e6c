// What a client may send that the plug-in must refuse: messages longer than a
// frame, microphone PCM that is not whole frames, 16 kHz packets larger than
// the converter's share, and floods of bad packets against the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KovLogCapture.h"
#include "KovPacketHarness.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

std::string Line(const char* format, int sessionId, unsigned a, unsigned b)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, sessionId, a, b);
    return buf;
}

// The lines of the recording path (the workers of a harness log their own).
std::vector<KovLogLine> PathLines(const KovLogCapture& log)
{
    std::vector<KovLogLine> out;
    for (const KovLogLine& line : log.Lines()) {
        if (line.function == "KovAudioSvrRecordThread::HandleData") {
            out.push_back(line);
        }
    }
    return out;
}

class MalformedInput : public KovPluginFixture {};

// Each message lies in a host buffer of exactly `bufferBytes`, so that a read
// past it is caught (AddressSanitizer).
TEST_F(MalformedInput, MessagesLongerThanAFrameAreRefusedUnread)
{
    const char kRefused[] = "sessionId [%d], msg type[0x%x] length[%u] above the payload limit[%u], refused.";
    struct Case {
        int32_t type;
        uint32_t length;
        size_t bufferBytes;
        int result;
        bool refused;
    } cases[] = {
        {0x140A, 25677, 24 + 25677, -10000, true},  // one byte above, in a buffer of the stated size
        {0x140A, 30000, 24 + 30000, -10000, true},
        {0x140A, 30000, 25700, -10000, true},  // claims more than the frame that holds it
        {0x140A, 0xFFFFFFFFu, 25700, -10000, true},
        {0x140A, 0x80000000u, 24, -10000, true},  // header alone
        {0x81, 25677, 25700, -10000, true},       // a connect that is refused does not connect
        {0x1406, 0xFFFFFFFFu, 24, -10000, true},
        {0x84, 0xFFFFFFFFu, 24, 0, false},  // unlisted: ignored as before, length unread
        {0x140A, 25676, 25700, 0, false},   // exactly the payload area
        {0x140A, 0, 24, 0, false},
    };
    for (const Case& c : cases) {
        KovLogCapture log(4);
        KovTestSession s;
        ASSERT_EQ(s.loadResult, 0);
        const std::string id = std::to_string(s.host.ctx.sessionId);
        ASSERT_TRUE(log.WaitFor("audio svr play thread begin.sessionId[" + id + "] moduleId[3]"));
        ASSERT_TRUE(log.WaitFor("audio svr cmd thread begin. sessionid[" + id + "]."));
        log.Clear();
        std::vector<unsigned char> buf(c.bufferBytes, 0);
        if (c.bufferBytes >= 26) {
            buf[24] = 0xA1;  // an ordinary packet
            buf[25] = 0xA1;
        }
        auto* msg = reinterpret_cast<ModuleMsg*>(buf.data());
        msg->type = c.type;
        msg->length = c.length;
        EXPECT_EQ(s.host.ctx.moduleMsgCallback(&s.host.ctx, msg), c.result) << c.type << " " << c.length;
        char expected[256];
        std::snprintf(expected, sizeof expected, kRefused, s.host.ctx.sessionId, static_cast<unsigned>(c.type),
                      c.length, 25676u);
        EXPECT_EQ(log.Count(expected), c.refused ? 1u : 0u) << expected;
        if (c.refused) {
            const auto lines = log.Lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, 4);
            EXPECT_EQ(lines[0].function, "AudioServerMsgCallback");
        }
        EXPECT_EQ(s.Data()->connected, 0);
        EXPECT_EQ(s.host.Count(), 0u);
        EXPECT_EQ(s.RecordUnread(), 0u);
    }
}

// Microphone packets of the PCM codec (the body is the PCM) and one Opus
// packet of 40 ms at 16 kHz, into the session's real recording ring.
TEST_F(MalformedInput, MicrophonePcmMustBeWholeFramesWithinTheConverterShare)
{
    const char kCutFrame[] = "sessionID[%d], audio data pcm len[%u] is not a whole number of %u-byte frames, dropped.";
    const char kAboveShare[] = "sessionID[%d], audio rs data pcm len[%u] above the resample share[%u], dropped.";
    struct Case {
        int codec;
        uint16_t marker;
        unsigned pcmBytes;  // PCM in the packet (codec 0: the body)
        int result;
        unsigned ringBytes;  // what reaches the recording ring
        const char* format;  // the line of a refusal, or null
        unsigned unit;       // its last number: frame bytes or the share
        int level;
    } cases[] = {
        {0, 0xA1A1, 3, -10000, 0, kCutFrame, 4, 4},       {0, 0xA1A1, 3838, -10000, 0, kCutFrame, 4, 4},
        {0, 0xA1A1, 3840, 0, 3840, nullptr, 0, 0},        {0, 0xA1A1, 4, 0, 4, nullptr, 0, 0},
        {0, 0xA1A2, 3, -10000, 0, kCutFrame, 2, 4},       {0, 0xA1A2, 641, -10000, 0, kCutFrame, 2, 4},
        {0, 0xA1A2, 642, -10000, 0, kAboveShare, 640, 1}, {0, 0xA1A2, 3840, -10000, 0, kAboveShare, 640, 1},
        {0, 0xA1A2, 640, 0, 3840, nullptr, 0, 0},         {1, 0xA1A2, 1280, -10000, 0, kAboveShare, 640, 1},
        {1, 0xA1A2, 640, 0, 3840, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        KovLogCapture log(4);
        KovPacketHarness h(c.codec);
        ASSERT_TRUE(h.Ready());
        std::vector<unsigned char> packet;
        if (c.codec == 0) {
            const std::vector<char> pcm(c.pcmBytes, 5);
            packet = KovHarnessPacket(c.marker, pcm.data(), pcm.size());
        } else {
            const std::vector<char> frame = KovHarnessFrame(16000, 1);  // 20 ms
            std::vector<char> pcm;
            while (pcm.size() < c.pcmBytes) {
                pcm.insert(pcm.end(), frame.begin(), frame.end());
            }
            packet = KovHarnessMicPacket(1, c.marker, pcm);
            ASSERT_FALSE(packet.empty());
        }
        log.Clear();
        EXPECT_EQ(h.RecordPacket(packet), c.result) << c.codec << " " << c.marker << " " << c.pcmBytes;
        EXPECT_EQ(h.MicrophoneUnread(), c.ringBytes) << c.pcmBytes;
        const auto lines = PathLines(log);
        if (c.format == nullptr) {
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0].text);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.pcmBytes;
        EXPECT_EQ(lines[0].text, Line(c.format, h.ctx.sessionId, c.pcmBytes, c.unit));
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].function, "KovAudioSvrRecordThread::HandleData");
    }
}

// A flood of bad packets writes its burst of lines, then about one a second;
// the next line after a pause says how many were held back. Every refusal is
// either a line of its own or counted in such a line.
TEST_F(MalformedInput, AFloodOfBadPacketsWritesABurstThenCounts)
{
    const char kDropped[] = "audio svr sessionID[%d], %u similar log lines dropped.";
    KovLogCapture log(3);
    KovPacketHarness h(0);
    ASSERT_TRUE(h.Ready());
    const std::vector<char> pcm(642, 1);
    const std::vector<unsigned char> packet = KovHarnessPacket(0xA1A2, pcm.data(), pcm.size());
    log.Clear();
    const unsigned kFlood = 10000;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kFlood; ++i) {
        ASSERT_EQ(h.RecordPacket(packet), -10000);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t floodLines = PathLines(log).size();
    EXPECT_GE(floodLines, 10u);
    // The burst, then at most one line and one count a second (a slow machine takes longer).
    EXPECT_LE(floodLines, 12u + 2u * static_cast<size_t>(seconds)) << seconds;

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // earns at least one line
    ASSERT_EQ(h.RecordPacket(packet), -10000);
    const auto lines = PathLines(log);
    ASSERT_GE(lines.size(), 2u);
    const std::string refusal = Line("sessionID[%d], audio rs data pcm len[%u] above the resample share[%u], dropped.",
                                     h.ctx.sessionId, 642, 640);
    EXPECT_EQ(lines.back().text, refusal);
    unsigned written = 0;
    unsigned counted = 0;
    for (const KovLogLine& line : lines) {
        unsigned n = 0;
        char rest = 0;
        const std::string prefix = "audio svr sessionID[" + std::to_string(h.ctx.sessionId) + "], ";
        if (line.text == refusal) {
            ++written;
        } else if (line.text.compare(0, prefix.size(), prefix) == 0 &&
                   std::sscanf(line.text.c_str() + prefix.size(), "%u similar log lines droppe%c", &n, &rest) == 2) {
            EXPECT_EQ(line.text, Line(kDropped, h.ctx.sessionId, n, 0));
            counted += n;
        } else {
            ADD_FAILURE() << line.text;
        }
    }
    EXPECT_EQ(written + counted, kFlood + 1);
    EXPECT_GT(counted, 0u);
    // The count comes right before the line that ends the pause.
    EXPECT_EQ(lines[lines.size() - 2].text.compare(0, 20, "audio svr sessionID["), 0);
}

}  // namespace

// What a client may send that the plug-in must refuse: audio data longer than
// a frame, microphone PCM that is not whole frames, 16 kHz packets larger than
// the converter takes, and floods of bad packets against the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KovAudioResample.h"
#include "KovAudioServerMessage.h"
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
// past it is caught (AddressSanitizer). Only audio data reads its length: above
// the payload area it is dropped unread with one level-4 line and the handler
// still returns 0; every other type does what it always did, whatever its
// length field says.
TEST_F(MalformedInput, OnlyAudioDataLongerThanAFrameIsDroppedUnread)
{
    const char kDropped[] = "sessionID[%d], audio data len[%u] above the payload limit[%u], dropped.";
    struct Case {
        int32_t type;
        uint32_t length;
        size_t bufferBytes;
        bool dropped;   // the audio data line
        bool connects;  // the connect's three messages, then connected
    } cases[] = {
        {0x140A, 25677, 24 + 25677, true, false},  // one byte above, in a buffer of the stated size
        {0x140A, 30000, 24 + 30000, true, false},
        {0x140A, 30000, 25700, true, false},  // claims more than the frame that holds it
        {0x140A, 0xFFFFFFFFu, 25700, true, false},
        {0x140A, 0x80000000u, 24, true, false},  // header alone
        {0x81, 25677, 25700, false, true},       // a connect reads no payload: it connects
        {0x81, 0xFFFFFFFFu, 24, false, true},
        {0x82, 0xFFFFFFFFu, 24, false, false},
        {0x83, 0xFFFFFFFFu, 24, false, false},
        {0x1406, 0xFFFFFFFFu, 24, false, false},
        {0x140B, 0xFFFFFFFFu, 24, false, false},
        {0x84, 0xFFFFFFFFu, 24, false, false},  // unlisted: ignored, length unread
        {0x140A, 25676, 25700, false, false},   // exactly the payload area: decoded (and refused by Opus)
        {0x140A, 0, 24, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << c.type << " length " << std::dec << c.length);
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
        EXPECT_EQ(s.host.ctx.moduleMsgCallback(&s.host.ctx, msg), 0);
        const std::string dropped = Line(kDropped, s.host.ctx.sessionId, c.length, 25676u);
        const auto lines = log.Lines();
        size_t limitLines = 0;
        for (const KovLogLine& line : lines) {
            limitLines += line.text.find("payload limit") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(limitLines, c.dropped ? 1u : 0u);
        if (c.dropped) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, dropped);
            EXPECT_EQ(lines[0].level, 4);
            EXPECT_EQ(lines[0].function, "KovAudioSvrRecordThread::HandleData");
        }
        EXPECT_EQ(s.Data()->connected, c.connects ? 1 : 0);
        EXPECT_EQ(s.host.Count(), c.connects ? 3u : 0u);
        EXPECT_EQ(s.RecordUnread(), 0u);
    }
}

// The result and the line of a converter that refuses `pcm`: a fresh one of
// the recording path's kind, offered the same 3840-byte output.
struct KovRefusal {
    int result;
    std::string text;
};

KovRefusal ConverterRefusal(const std::vector<char>& pcm)
{
    const ResampleParam p = {1, 16000, 2, 48000};
    void* reference = nullptr;
    EXPECT_EQ(KovAudioResampleInit(&p, &reference), 0);
    std::vector<char> out(3840);
    int outLen = 3840;
    const int r = KovAudioResampleConvert(reference, pcm.data(), static_cast<int>(pcm.size()), out.data(), &outLen);
    KovAudioResampleClose(reference);
    char text[128];
    std::snprintf(text, sizeof text, "audio play resample failed, outSize[%d], rsBufSize[%d]",
                  static_cast<int>(pcm.size()), outLen);
    return {r, text};
}

// Microphone packets of the PCM codec (the body is the PCM) and one Opus
// packet of 40 ms at 16 kHz, into the session's real recording ring. A 16 kHz
// packet whose conversion would not fit is refused by the converter, with its
// own code and the converter failure line.
TEST_F(MalformedInput, MicrophonePcmMustBeWholeFramesThatTheConverterTakes)
{
    const char kCutFrame[] = "sessionID[%d], audio data pcm len[%u] is not a whole number of %u-byte frames, dropped.";
    enum Refusal { kTaken, kCut, kConverter };
    struct Case {
        int codec;
        uint16_t marker;
        unsigned pcmBytes;   // PCM in the packet (codec 0: the body)
        Refusal refusal;     // how it is refused, if it is
        unsigned ringBytes;  // what reaches the recording ring
        unsigned frame;      // the frame bytes of a cut frame's line
    } cases[] = {
        {0, 0xA1A1, 3, kCut, 0, 4},          {0, 0xA1A1, 3838, kCut, 0, 4},       {0, 0xA1A1, 3840, kTaken, 3840, 0},
        {0, 0xA1A1, 4, kTaken, 4, 0},        {0, 0xA1A2, 3, kCut, 0, 2},          {0, 0xA1A2, 641, kCut, 0, 2},
        {0, 0xA1A2, 642, kConverter, 0, 0},  {0, 0xA1A2, 3840, kConverter, 0, 0}, {0, 0xA1A2, 640, kTaken, 3840, 0},
        {1, 0xA1A2, 1280, kConverter, 0, 0}, {1, 0xA1A2, 640, kTaken, 3840, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "codec " << c.codec << " marker " << std::hex << c.marker << std::dec << " pcm " << c.pcmBytes);
        KovLogCapture log(4);
        KovPacketHarness h(c.codec);
        ASSERT_TRUE(h.Ready());
        std::vector<unsigned char> packet;
        std::vector<char> pcm;
        if (c.codec == 0) {
            pcm.assign(c.pcmBytes, 5);
            packet = KovHarnessPacket(c.marker, pcm.data(), pcm.size());
        } else {
            const std::vector<char> frame = KovHarnessFrame(16000, 1);  // 20 ms
            while (pcm.size() < c.pcmBytes) {
                pcm.insert(pcm.end(), frame.begin(), frame.end());
            }
            packet = KovHarnessMicPacket(1, c.marker, pcm);
            ASSERT_FALSE(packet.empty());
        }
        log.Clear();
        const int result = h.RecordPacket(packet);
        EXPECT_EQ(h.MicrophoneUnread(), c.ringBytes);
        const auto lines = PathLines(log);
        if (c.refusal == kTaken) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0].text);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].function, "KovAudioSvrRecordThread::HandleData");
        if (c.refusal == kCut) {
            EXPECT_EQ(result, -10000);
            EXPECT_EQ(lines[0].text, Line(kCutFrame, h.ctx.sessionId, c.pcmBytes, c.frame));
            EXPECT_EQ(lines[0].level, 4);
            continue;
        }
        const KovRefusal expected = ConverterRefusal(pcm);
        EXPECT_NE(expected.result, 0);
        EXPECT_EQ(result, expected.result);
        EXPECT_EQ(lines[0].text, expected.text);
        EXPECT_EQ(lines[0].level, 1);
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
    const KovRefusal refused = ConverterRefusal(pcm);
    log.Clear();
    const unsigned kFlood = 10000;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kFlood; ++i) {
        ASSERT_EQ(h.RecordPacket(packet), refused.result);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t floodLines = PathLines(log).size();
    EXPECT_GE(floodLines, 10u);
    // The burst, then at most one line and one count a second (a slow machine takes longer).
    EXPECT_LE(floodLines, 12u + 2u * static_cast<size_t>(seconds)) << seconds;

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // earns at least one line
    ASSERT_EQ(h.RecordPacket(packet), refused.result);
    const auto lines = PathLines(log);
    ASSERT_GE(lines.size(), 2u);
    const std::string& refusal = refused.text;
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

// Every line a client's packets can cause, at any level, is limited the same
// way: a flood of each kind of bad microphone packet, and of configuration
// messages (their line goes to standard output), writes a burst and then
// about one line a second.
TEST_F(MalformedInput, EveryLineAClientCanCauseIsLimited)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> packet;  // a microphone packet, or none for a configuration message
        unsigned length;                    // the packet's stated length
        const char* line;                   // how the line begins
    };
    const std::vector<char> cut(3, 1);
    const Case cases[] = {
        {"too short", std::vector<unsigned char>(5, 0xA1), 5, "audio data too short"},
        {"cut frame", KovHarnessPacket(0xA1A1, cut.data(), cut.size()), 16, "sessionID["},
        {"above the payload limit", std::vector<unsigned char>(16, 0xA1), 0xFFFFFFFFu, "sessionID["},
        {"configuration message", {}, 0, "[AudioSyncCfg:138]msg->type=0x140b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KovLogCapture log(4);
        KovPacketHarness h(0);
        ASSERT_TRUE(h.Ready());
        std::vector<unsigned char> cfgMsg(24, 0);
        reinterpret_cast<ModuleMsg*>(cfgMsg.data())->type = 0x140B;
        log.Clear();
        ::testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20000; ++i) {
            if (c.packet.empty()) {
                ASSERT_EQ(AudioSyncCfg(&h.ctx, reinterpret_cast<ModuleMsg*>(cfgMsg.data())), 0);
            } else {
                ASSERT_EQ(h.record.HandleData(&h.ctx, c.packet.data(), c.length), -10000);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string out = ::testing::internal::GetCapturedStdout();
        size_t lines = 0;
        for (const std::string& text : log.Texts()) {
            lines += text.rfind(c.line, 0) == 0 ? 1 : 0;
        }
        for (size_t at = out.find(c.line); at != std::string::npos; at = out.find(c.line, at + 1)) {
            ++lines;
        }
        EXPECT_GE(lines, 10u);
        EXPECT_LE(lines, 12u + 2u * static_cast<size_t>(seconds)) << "in " << seconds << " s";
    }
}

// A transport that refuses every playback packet: the failure line is limited
// like the lines a client causes.
TEST_F(MalformedInput, ARefusingTransportWritesABurstOfSendFailures)
{
    KovLogCapture log(3);
    KovPacketHarness h(0);
    ASSERT_TRUE(h.Ready());
    h.host.refuse = true;
    const std::vector<char> frame = KovHarnessFrame(48000, 2);
    log.Clear();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        h.FillSpeaker(frame, 1);  // stores what fits; a failed send ends its pass
        h.PlayPass();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(h.host.refused, 136u);  // a ring's worth, then the packet rate
    const size_t lines = log.Count("error : audio svr send play data KovWriteMsg error! rc[-1]");
    EXPECT_GE(lines, 10u);
    EXPECT_LE(lines, 12u + 2u * static_cast<size_t>(seconds)) << "in " << seconds << " s";
}

}  // namespace

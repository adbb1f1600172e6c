// The verdict on one session: what fails it, what only explains, and how the
// policy in force changes what is expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KovHostReport.h"

namespace {

// A session that carried sound both ways, bit-exact, for 5 s.
KovHostSessionResult GoodSession()
{
    KovHostSessionResult r;
    r.sessionId = 1;
    r.playedSeconds = 5.0;
    r.chunkFrames = 960;
    r.clock.chunksWritten = 250;
    r.clock.packets = 250;
    r.heard.present = true;
    r.heard.sound = true;
    r.heard.snr.valid = true;
    r.heard.snr.snrDb = 30.0;
    r.recorded = r.heard;
    r.client.recordStarts = 1;
    r.client.micPackets = 200;
    return r;
}

struct JudgeCase {
    const char* name;
    void (*change)(KovHostSessionResult*);
    KovHostJudgeRules rules;
    bool ok;
    const char* problemPart;  // null: none
    const char* notePart;     // null: none
};

KovHostJudgeRules Rules(bool playSnr, bool play, bool record)
{
    KovHostJudgeRules r;
    r.judgePlaySnr = playSnr;
    r.playbackOn = play;
    r.recordOn = record;
    return r;
}

void NoPlayback(KovHostSessionResult* r)
{
    r->clock.packets = 0;
    r->heard = KovHostStreamReport();
    r->missingPlayFrames = 250 * 960;
}

void NoRecording(KovHostSessionResult* r)
{
    r->recorded = KovHostStreamReport();
    r->client.recordStarts = 0;
    r->client.micPackets = 0;
}

TEST(KovHostJudge, VerdictFollowsThePolicyAndTheRunLength)
{
    const JudgeCase cases[] = {
        {"good", [](KovHostSessionResult*) {}, Rules(true, true, true), true, nullptr, nullptr},
        {"low play SNR", [](KovHostSessionResult* r) { r->heard.snr.snrDb = 12.0; }, Rules(true, true, true), false,
         "playback SNR below 20 dB (client)", nullptr},
        {"low play SNR, alternate route", [](KovHostSessionResult* r) { r->heard.snr.snrDb = 12.0; },
         Rules(false, true, true), true, nullptr, nullptr},
        {"gaps", [](KovHostSessionResult* r) { r->clock.gaps = 2; }, Rules(true, true, true), false, "2 playback gaps",
         nullptr},
        {"silent playback", NoPlayback, Rules(true, true, true), false, "no playback sound", nullptr},
        {"playback off and silent", NoPlayback, Rules(true, false, true), true, nullptr,
         "playback switched off by the policy"},
        {"playback off but sent", [](KovHostSessionResult*) {}, Rules(true, false, true), false,
         "250 playback packets although the policy switches playback off", nullptr},
        {"no recording in 5 s", NoRecording, Rules(true, true, true), false, "no recorded sound", nullptr},
        {"no recording in 1 s",
         [](KovHostSessionResult* r) {
             NoRecording(r);
             r->playedSeconds = 1.0;
         },
         Rules(true, true, true), true, nullptr, "too short for the microphone to start"},
        {"recording off and silent", NoRecording, Rules(true, true, false), true, nullptr,
         "recording switched off by the policy"},
        {"recording off but started", [](KovHostSessionResult*) {}, Rules(true, true, false), false,
         "recording started although the policy switches recording off", nullptr},
        {"simulator's queue full", [](KovHostSessionResult* r) { r->transportDrops = 3; }, Rules(true, true, true),
         false, "simulator fault: its transport queue was full and dropped 3 message(s)", nullptr},
        {"WAV not written", [](KovHostSessionResult* r) { r->recorded.wavError = "out/x.wav: disk full"; },
         Rules(true, true, true), false, "WAV not written: out/x.wav: disk full", nullptr},
    };
    for (const JudgeCase& c : cases) {
        KovHostSessionResult r = GoodSession();
        c.change(&r);
        KovHostJudge(&r, c.rules);
        EXPECT_EQ(c.ok, r.ok) << c.name << (r.problems.empty() ? "" : ": " + r.problems[0]);
        if (c.problemPart == nullptr) {
            EXPECT_TRUE(r.problems.empty()) << c.name;
        } else {
            ASSERT_FALSE(r.problems.empty()) << c.name;
            EXPECT_EQ(std::string(c.problemPart), r.problems[0]) << c.name;
        }
        if (c.notePart == nullptr) {
            EXPECT_TRUE(r.notes.empty()) << c.name;
        } else {
            ASSERT_EQ(1u, r.notes.size()) << c.name;
            EXPECT_NE(std::string::npos, r.notes[0].find(c.notePart)) << c.name << ": " << r.notes[0];
        }
    }
}

TEST(KovHostJudge, PlaybackSwitchedOffCountsNothingMissing)
{
    KovHostSessionResult r = GoodSession();
    NoPlayback(&r);
    KovHostJudge(&r, Rules(true, false, true));
    EXPECT_EQ(0u, r.missingPlayFrames);
    KovHostSessionResult on = GoodSession();
    NoPlayback(&on);
    KovHostJudge(&on, Rules(true, true, true));
    EXPECT_EQ(240000u, on.missingPlayFrames);
    EXPECT_FALSE(on.ok);
}

}  // namespace

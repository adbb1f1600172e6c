// The verdict on one session: what fails it, what only explains, and how the
// policy in force changes what is expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KovHostReport.h"

namespace {

// A session that carried sound both ways, equal to its references, for 5 s.
KovHostSessionResult GoodSession()
{
    // The values agree with one another: 5 s at 48000 Hz are 240000 frames, which is 250 chunks of
    // 960. A case then has to change only what it is about.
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
    r.heard.reference.built = true;
    r.heard.reference.packets = 250;
    r.heard.reference.comparedFrames = 240000;
    // Copied only after heard is complete, so both directions start out equally good.
    r.recorded = r.heard;
    r.client.recordStarts = 1;
    r.client.micPackets = 200;
    return r;
}

// One row of the table: change spoils a good session, and the rest is the verdict expected under
// the given rules. The changes are lambdas without captures, which is what lets them convert to
// plain function pointers.
struct JudgeCase {
    const char* name;
    void (*change)(KovHostSessionResult*);
    KovHostJudgeRules rules;
    bool ok;
    // Compared as the whole text of the first problem, unlike notePart, which only has to occur
    // somewhere in the note.
    const char* problemPart;  // null: none
    const char* notePart;     // null: none
};

KovHostJudgeRules Rules(bool play, bool record)
{
    KovHostJudgeRules r;
    r.playbackOn = play;
    r.recordOn = record;
    return r;
}

// Makes playback absent as a whole: no packets, an empty report, and all 250 * 960 = 240000 frames
// missing. Whether that is a failure depends on the rules it is judged under.
void NoPlayback(KovHostSessionResult* r)
{
    r->clock.packets = 0;
    r->heard = KovHostStreamReport();
    r->missingPlayFrames = 250 * 960;
}

// The recording counterpart: nothing heard, no start command and no microphone packets. All three
// are cleared, because a start alone is a failure when the policy switches recording off.
void NoRecording(KovHostSessionResult* r)
{
    r->recorded = KovHostStreamReport();
    r->client.recordStarts = 0;
    r->client.micPackets = 0;
}

// Most rows judge the same kind of damage under different rules or run lengths. A direction the
// policy switches off must be silent: its silence becomes a note, while sound there becomes a
// problem.
TEST(KovHostJudge, VerdictFollowsThePolicyAndTheRunLength)
{
    const JudgeCase cases[] = {
        {"good", [](KovHostSessionResult*) {}, Rules(true, true), true, nullptr, nullptr},
        {"low SNR against the original is information",
         [](KovHostSessionResult* r) {
             // Far below the 30 dB of the good session, yet no problem, since the verdict rests on
             // the comparison with the reference.
             r->heard.snr.snrDb = 8.0;
             r->recorded.snr.snrDb = 3.0;
         },
         Rules(true, true), true, nullptr, nullptr},
        {"a packet differs",
         [](KovHostSessionResult* r) {
             // The counts reach the message unchanged: 1 differing packet out of the 250 in the
             // good session.
             r->heard.reference.packetsDiffering = 1;
             r->heard.reference.firstDifferingPacket = 100;
         },
         Rules(true, true), false,
         "playback (client) is not what the plug-in should send: 1 of 250 packets differ from the reference packets "
         "(the first is packet 100)",
         nullptr},
        {"decoded frames differ",
         [](KovHostSessionResult* r) {
             // The rate is needed to give the position as a time: frame 48000 at 48000 Hz is 1.00
             // s.
             r->heard.sampleRate = 48000;
             r->heard.reference.differingFrames = 61;
             r->heard.reference.firstDifferingFrame = 48000;
             r->heard.reference.maxAbsDifference = 1;
         },
         Rules(true, true), false,
         "playback (client) is not what the plug-in should send: 61 of 240000 frames differ from the reference "
         "decode, from 1.00 s on, by up to 1",
         nullptr},
        {"no reference", [](KovHostSessionResult* r) { r->heard.reference.built = false; }, Rules(true, true), false,
         "playback (client) is not what the plug-in should send: simulator fault: no reference could be made", nullptr},
        {"not taken against a reference by choice: a note",
         [](KovHostSessionResult* r) {
             // Resetting the check also clears built. The skipped flag is what separates this
             // choice from the simulator fault in the row above.
             r->heard.reference = KovHostReferenceCheck();
             r->heard.reference.skipped = true;
             r->heard.snr = KovHostSnrResult();
         },
         Rules(true, true), true, nullptr,
         "playback judged on its sound, gaps and completeness only: this run takes only some sessions against the "
         "reference (--check-every)"},
        {"not taken against a reference, and gaps",
         [](KovHostSessionResult* r) {
             r->heard.reference = KovHostReferenceCheck();
             r->heard.reference.skipped = true;
             // Leaving out the reference does not excuse other faults: the gap still fails the
             // session, and the note appears beside the problem.
             r->clock.gaps = 1;
         },
         Rules(true, true), false, "1 playback gaps", "judged on its sound, gaps and completeness only"},
        {"not taken against a reference, and silent",
         [](KovHostSessionResult* r) {
             r->heard.reference = KovHostReferenceCheck();
             r->heard.reference.skipped = true;
             // Sound is still required without a reference, so a silent stream fails here as well.
             r->heard.sound = false;
         },
         Rules(true, true), false, "no playback sound", "judged on its sound, gaps and completeness only"},
        {"a packet lost: the loss comes first",
         [](KovHostSessionResult* r) {
             // One lost chunk of 960 frames, together with many differing packets. The loss has to
             // be the first problem, as it can explain the differences.
             r->missingPlayFrames = 960;
             r->heard.reference.packetsDiffering = 99;
         },
         Rules(true, true), false, "960 playback samples missing", nullptr},
        {"recording short of its reference",
         [](KovHostSessionResult* r) { r->recorded.reference.unmatchedFrames = 960; }, Rules(true, true), false,
         "recording is not what the client sent: 960 frames of the reference never arrived", nullptr},
        {"recording fell behind", [](KovHostSessionResult* r) { r->recorded.reference.overflowFrames = 5; },
         Rules(true, true), false,
         "recording is not what the client sent: 5 frames not compared: the receiving side fell behind", nullptr},
        {"gaps", [](KovHostSessionResult* r) { r->clock.gaps = 2; }, Rules(true, true), false, "2 playback gaps",
         nullptr},
        {"silent playback", NoPlayback, Rules(true, true), false, "no playback sound", nullptr},
        {"playback off and silent", NoPlayback, Rules(false, true), true, nullptr,
         "playback switched off by the policy"},
        {"playback off but sent", [](KovHostSessionResult*) {}, Rules(false, true), false,
         "250 playback packets although the policy switches playback off", nullptr},
        {"no recording in 5 s", NoRecording, Rules(true, true), false, "no recorded sound", nullptr},
        {"no recording in 1 s",
         [](KovHostSessionResult* r) {
             NoRecording(r);
             // The same missing recording that fails a 5 s run is only noted after 1 s.
             r->playedSeconds = 1.0;
         },
         Rules(true, true), true, nullptr, "too short for the microphone to start"},
        {"recording off and silent", NoRecording, Rules(true, false), true, nullptr,
         "recording switched off by the policy"},
        {"recording off but started", [](KovHostSessionResult*) {}, Rules(true, false), false,
         "recording started although the policy switches recording off", nullptr},
        {"simulator's queue full", [](KovHostSessionResult* r) { r->transportDrops = 3; }, Rules(true, true), false,
         "simulator fault: its transport queue was full and dropped 3 message(s)", nullptr},
        {"WAV not written", [](KovHostSessionResult* r) { r->recorded.wavError = "out/x.wav: disk full"; },
         Rules(true, true), false, "WAV not written: out/x.wav: disk full", nullptr},
    };
    for (const JudgeCase& c : cases) {
        // A fresh session for each row, so that neither the damage nor the verdict of one row
        // carries over.
        KovHostSessionResult r = GoodSession();
        c.change(&r);
        KovHostJudge(&r, c.rules);
        EXPECT_EQ(c.ok, r.ok) << c.name << (r.problems.empty() ? "" : ": " + r.problems[0]);
        if (c.problemPart == nullptr) {
            EXPECT_TRUE(r.problems.empty()) << c.name;
        } else {
            // Stops the test here, because the next line reads the first problem. Later problems
            // are not checked, so one kind of damage may report several.
            ASSERT_FALSE(r.problems.empty()) << c.name;
            EXPECT_EQ(std::string(c.problemPart), r.problems[0]) << c.name;
        }
        if (c.notePart == nullptr) {
            EXPECT_TRUE(r.notes.empty()) << c.name;
        } else {
            // Exactly one note is expected, so an extra explanation fails the row too.
            ASSERT_EQ(1u, r.notes.size()) << c.name;
            EXPECT_NE(std::string::npos, r.notes[0].find(c.notePart)) << c.name << ": " << r.notes[0];
        }
    }
}

TEST(KovHostJudge, PlaybackSwitchedOffCountsNothingMissing)
{
    KovHostSessionResult r = GoodSession();
    NoPlayback(&r);
    KovHostJudge(&r, Rules(false, true));
    // Judging changes the session as well as the verdict: the 240000 missing frames set by
    // NoPlayback are cleared when no playback was expected.
    EXPECT_EQ(0u, r.missingPlayFrames);
    KovHostSessionResult on = GoodSession();
    NoPlayback(&on);
    KovHostJudge(&on, Rules(true, true));
    // With playback on, the same count is kept and the session fails.
    EXPECT_EQ(240000u, on.missingPlayFrames);
    EXPECT_FALSE(on.ok);
}

}  // namespace

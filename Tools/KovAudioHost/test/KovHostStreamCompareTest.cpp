// The streaming comparison with a reference, and the test hook's parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KovHostFault.h"
#include "KovHostStreamCompare.h"

namespace {

// One channel makes the sample index equal to the frame index, so the tests can state their
// expected counts in plain array positions.
KovHostCompareSettings Mono(int lag, size_t pending)
{
    KovHostCompareSettings s;
    s.rate = 1000;
    s.channels = 1;
    s.lagFrames = lag;
    s.pendingFrames = pending;
    return s;
}

// Neighbouring frames differ by one, so a comparison that slips by a single frame shows up as a
// difference instead of passing unnoticed.
std::vector<int16_t> Ramp(int from, size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(from + static_cast<int>(i));
    }
    return v;
}

TEST(KovHostStreamCompare, EqualStreamsMatchAndTheOriginalIsTakenAtTheLag)
{
    KovHostStreamCompare c;
    ASSERT_EQ(0, c.Configure(Mono(3, 64)));
    // The reference is the original three frames late, as a codec delays it.
    const std::vector<int16_t> original = Ramp(100, 40);
    // With a lag of 3, reference[3] holds original[0], which is 100, and the first three frames
    // stay zero.
    std::vector<int16_t> reference(40, 0);
    for (size_t i = 3; i < 40; ++i) {
        reference[i] = original[i - 3];
    }
    // The pieces are cut differently on the two sides, so the match has to go by frame position
    // and not by call. At most 30 reference frames wait for the test here, which fits the 64
    // allowed.
    c.PushReference(reference.data(), original.data(), 20);
    c.PushTest(reference.data(), 10);  // the test may come in other pieces
    c.PushReference(reference.data() + 20, original.data() + 20, 20);
    c.PushTest(reference.data() + 10, 30);
    const KovHostCompareResult r = c.Take();
    // All 40 frames are compared with the reference, but only 40 - 3 = 37 of them can be set
    // against the original.
    EXPECT_EQ(40u, r.comparedFrames);
    EXPECT_EQ(0u, r.differingFrames);
    EXPECT_EQ(-1, r.firstDifferingFrame);
    EXPECT_EQ(0u, r.extraFrames);
    EXPECT_EQ(0u, r.unmatchedFrames);
    EXPECT_TRUE(r.haveOriginal);
    EXPECT_EQ(37u, r.snrFrames);  // the first lag frames have no original
    // The test equals the original moved by the lag, so the noise is exactly zero. Any other
    // alignment would leave a difference at each step of the ramp.
    EXPECT_EQ(0.0, r.noiseEnergy);
    EXPECT_GT(r.signalEnergy, 0.0);
}

TEST(KovHostStreamCompare, DifferencesLossesSurplusAndOverflowAreCounted)
{
    struct Case {
        const char* name;
        size_t refFrames;
        size_t testFrames;
        int flipAt;  // test frame changed by +5; -1: none
        size_t pending;
        // The expected counts, in the order the rows below give them after the pending limit.
        uint64_t differing, extra, unmatched, overflow;
    };
    // In the last row 30 reference frames meet room for 16 and no test frames: 14 overflow and 16
    // remain unmatched. The other rows stay within their limit of 64, so they expect no overflow.
    const Case cases[] = {
        {"one frame differs", 30, 30, 12, 64, 1, 0, 0, 0},
        {"the test stops short", 30, 20, -1, 64, 0, 0, 10, 0},
        {"the test goes on", 20, 30, -1, 64, 0, 10, 0, 0},
        {"the test fell behind", 30, 0, -1, 16, 0, 0, 16, 14},
    };
    for (const Case& k : cases) {
        KovHostStreamCompare c;
        ASSERT_EQ(0, c.Configure(Mono(0, k.pending)));
        std::vector<int16_t> ref = Ramp(0, k.refFrames);
        std::vector<int16_t> test = Ramp(0, k.testFrames);
        if (k.flipAt >= 0) {
            // Frame 12 goes from 12 to 17, which makes the first difference frame 12 and the
            // greatest difference 5.
            test[static_cast<size_t>(k.flipAt)] += 5;
        }
        // The whole reference goes in before the test, so the pending limit is what the last row
        // puts under strain. The null original is allowed and must leave haveOriginal false.
        c.PushReference(ref.data(), nullptr, ref.size());
        c.PushTest(test.data(), test.size());
        const KovHostCompareResult r = c.Take();
        EXPECT_EQ(k.differing, r.differingFrames) << k.name;
        EXPECT_EQ(k.extra, r.extraFrames) << k.name;
        EXPECT_EQ(k.unmatched, r.unmatchedFrames) << k.name;
        EXPECT_EQ(k.overflow, r.overflowFrames) << k.name;
        EXPECT_FALSE(r.haveOriginal) << k.name;
        if (k.flipAt >= 0) {
            EXPECT_EQ(k.flipAt, r.firstDifferingFrame) << k.name;
            EXPECT_EQ(5, r.maxAbsDifference) << k.name;
        }
    }
}

TEST(KovHostStreamCompare, ThePlotWindowIsTakenWhereAskedOrAtTheEnd)
{
    const size_t w = KovHostStreamCompare::kWindowFrames;
    struct Case {
        uint64_t excerptAt;
        size_t frames;
        int16_t firstExpected;
    };
    // Frames count 0, 1, 2, ... modulo 30000.
    const Case cases[] = {{100, 3 * w, 100}, {10 * w, 2 * w, static_cast<int16_t>(w)}};
    for (const Case& k : cases) {
        KovHostCompareSettings s = Mono(0, 64);
        s.excerptAtFrames = k.excerptAt;
        KovHostStreamCompare c;
        ASSERT_EQ(0, c.Configure(s));
        // Pushing single frames checks that the window is gathered across calls, and keeps the
        // pending reference at one frame.
        for (size_t f = 0; f < k.frames; ++f) {
            const int16_t v = static_cast<int16_t>(f % 30000);
            c.PushReference(&v, &v, 1);
            c.PushTest(&v, 1);
        }
        const KovHostCompareResult r = c.Take();
        ASSERT_EQ(w, r.windowTest.size());
        EXPECT_EQ(k.firstExpected, r.windowTest[0]) << k.excerptAt;
        // With no lag and the same value pushed on both sides, the two windows must be equal
        // sample by sample.
        EXPECT_EQ(r.windowOriginal, r.windowTest);
    }
}

TEST(KovHostStreamCompare, TestOnlyMeasuresTheTestAndFindsNothingExtra)
{
    const size_t w = KovHostStreamCompare::kWindowFrames;
    KovHostCompareSettings s = Mono(0, 64);
    s.testOnly = true;
    s.excerptAtFrames = 100;
    KovHostStreamCompare c;
    ASSERT_EQ(0, c.Configure(s));
    const std::vector<int16_t> test = Ramp(0, 3 * w);
    // These ten frames would otherwise count as reference and be compared, so the zero counts
    // below show that testOnly drops them.
    c.PushReference(test.data(), test.data(), 10);  // ignored
    c.PushTest(test.data(), test.size());
    const KovHostCompareResult r = c.Take();
    EXPECT_EQ(3 * w, r.testFrames);
    EXPECT_EQ(0u, r.referenceFrames);
    EXPECT_EQ(0u, r.comparedFrames);
    EXPECT_EQ(0u, r.extraFrames);
    EXPECT_EQ(0u, r.unmatchedFrames);
    EXPECT_FALSE(r.haveOriginal);
    EXPECT_EQ(0u, r.snrFrames);
    // The squares are whole numbers and their sum stays small enough for a double to hold exactly,
    // so the order of adding cannot change the result.
    double energy = 0.0;
    for (const int16_t v : test) {
        energy += static_cast<double>(v) * v;
    }
    EXPECT_DOUBLE_EQ(energy, r.testEnergy);
    // The plots' window is the test alone, taken where asked.
    ASSERT_EQ(w, r.windowTest.size());
    EXPECT_EQ(100, r.windowTest[0]);
    EXPECT_TRUE(r.windowOriginal.empty());
}

TEST(KovHostStreamCompare, NothingIsTakenBeforeConfigureAndBadFormatsAreRefused)
{
    // Pushing before Configure must be harmless and leave no frames behind.
    KovHostStreamCompare c;
    const int16_t v[2] = {1, 2};
    c.PushReference(v, v, 1);
    c.PushTest(v, 1);
    EXPECT_FALSE(c.Configured());
    EXPECT_EQ(0u, c.Take().testFrames);
    // A pending limit of zero is refused, and so are three channels below. The last call shows
    // that a refused Configure does not spoil the object for a valid one.
    EXPECT_EQ(-1, c.Configure(Mono(0, 0)));
    KovHostCompareSettings three = Mono(0, 8);
    three.channels = 3;
    EXPECT_EQ(-1, c.Configure(three));
    EXPECT_EQ(0, c.Configure(Mono(0, 8)));
}

TEST(KovHostFault, TheHookIsReadAsWrittenAndRefusedOtherwise)
{
    KovHostFault f;
    std::string error;
    ASSERT_EQ(0, KovHostParseFault("play-damage:7,mic-drop:3", &f, &error));
    EXPECT_EQ(KovHostFaultKind::Damage, f.play);
    EXPECT_EQ(7u, f.playPacket);
    EXPECT_EQ(KovHostFaultKind::Drop, f.mic);
    EXPECT_EQ(3u, f.micPacket);
    // The same object is passed again, so the two None checks prove that a null text clears the
    // faults set by the earlier call.
    ASSERT_EQ(0, KovHostParseFault(nullptr, &f, &error));
    EXPECT_EQ(KovHostFaultKind::None, f.play);
    EXPECT_EQ(KovHostFaultKind::None, f.mic);
    // In turn: no number, an empty number, a word, a negative number, an unknown name and one
    // number too many. The error must quote the refused text.
    for (const char* bad : {"play-drop", "play-drop:", "play-drop:x", "play-drop:-1", "lose:1", "mic-damage:1:2"}) {
        EXPECT_EQ(-1, KovHostParseFault(bad, &f, &error)) << bad;
        EXPECT_NE(std::string::npos, error.find(bad)) << error;
    }
    unsigned char packet[5] = {1, 2, 3, 4, 5};
    KovHostDamagePacket(packet, sizeof packet);
    // Of five bytes the one at index 2, the middle, is inverted: 3 becomes 252.
    EXPECT_EQ(static_cast<unsigned char>(3 ^ 0xff), packet[2]);
}

}  // namespace

// The report's spectrum: a sine shows at its level in its bin and the rest
// stays far below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KovHostSpectrum.h"

namespace {

struct SineCase {
    size_t bin;
    double amplitude;  // of full scale
    double expectedDb;
};

TEST(KovHostSpectrum, ASineReadsItsLevelInItsBin)
{
    // A level in decibels is 20 * log10(amplitude), so half of full scale gives -6.02 and a tenth
    // gives -20.
    const SineCase cases[] = {{40, 0.5, -6.02}, {300, 0.1, -20.0}, {1500, 0.9, -0.92}};
    for (const SineCase& c : cases) {
        std::vector<int16_t> stereo(kKovHostSpectrumFrames * 2, 0);
        for (size_t i = 0; i < kKovHostSpectrumFrames; ++i) {
            // The sine makes a whole number of cycles, bin of them, in the analysed frames, so its
            // energy belongs to one bin and not between two.
            const double phase = 2.0 * 3.14159265358979323846 * c.bin * i / kKovHostSpectrumFrames;
            // Only channel 1 gets the sine. A function that mixed the channels or ignored the
            // channel argument would fail the silence check below.
            stereo[i * 2 + 1] = static_cast<int16_t>(std::lround(c.amplitude * 32767.0 * std::sin(phase)));
        }
        const std::vector<float> db = KovHostSpectrumDb(stereo.data(), kKovHostSpectrumFrames, 2, 1);
        ASSERT_EQ(kKovHostSpectrumFrames / 2, db.size());
        const size_t peak = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
        EXPECT_EQ(c.bin, peak);
        EXPECT_NEAR(c.expectedDb, db[c.bin], 0.1) << c.bin;
        // Twenty bins above the peak the level must already be over 60 dB lower, which bounds the
        // leakage into other bins.
        EXPECT_LT(db[c.bin + 20], db[c.bin] - 60.0) << c.bin;
        // Channel 0 is silent.
        const std::vector<float> silent = KovHostSpectrumDb(stereo.data(), kKovHostSpectrumFrames, 2, 0);
        // Silence has no finite level in decibels, so the result is expected to stop at a floor of
        // -160.
        EXPECT_FLOAT_EQ(-160.0f, *std::max_element(silent.begin(), silent.end()));
    }
}

TEST(KovHostSpectrum, TooFewFramesOrABadChannelGiveNothing)
{
    // Each call breaks one condition: one frame too few, channel 1 of mono data, and no data at
    // all.
    std::vector<int16_t> pcm(kKovHostSpectrumFrames, 0);
    EXPECT_TRUE(KovHostSpectrumDb(pcm.data(), kKovHostSpectrumFrames - 1, 1, 0).empty());
    EXPECT_TRUE(KovHostSpectrumDb(pcm.data(), kKovHostSpectrumFrames, 1, 1).empty());
    EXPECT_TRUE(KovHostSpectrumDb(nullptr, kKovHostSpectrumFrames, 1, 0).empty());
}

}  // namespace

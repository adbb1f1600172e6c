/*
 * Checks the signal-to-noise, level and percentile measurements on inputs whose right answers can
 * be worked out by hand. Signal makes a reference and Delayed shifts it, so a test knows the lag
 * that KovHostMeasureSnr has to find before it calls it. Lengths and lags are given in frames,
 * while the buffers hold interleaved samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "KovHostAnalysis.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// A signal that is not periodic over the lag range: two inharmonic tones.
std::vector<int16_t> Signal(size_t frames, int channels)
{
    // The peak stays within 8000 + 6000 = 14000, so int16_t holds it, even after the gain of 1.1
    // in the noise test (15400).
    std::vector<int16_t> s(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double v = 8000.0 * std::sin(kTwoPi * 441.0 * t) + 6000.0 * std::sin(kTwoPi * 1237.3 * t);
        // Channels after the first are negated, so a measurement that summed a stereo pair would
        // see silence.
        for (int c = 0; c < channels; ++c) {
            s[i * channels + c] = static_cast<int16_t>(c == 0 ? v : -v);
        }
    }
    return s;
}

// test[i + lag] = ref[i]: a copy delayed by lag frames (leading zeros).
std::vector<int16_t> Delayed(const std::vector<int16_t>& ref, int channels, int lag)
{
    std::vector<int16_t> out(ref.size(), 0);
    // lag must not be negative, as it is added to an unsigned index. With 2 channels a lag of 120
    // moves the data by 240 samples and drops the last 120 frames.
    for (size_t i = 0; i + lag * channels < ref.size(); ++i) {
        out[i + lag * channels] = ref[i];
    }
    return out;
}

TEST(KovHostAnalysis, ExactCopyAtALagIsInfinite)
{
    const auto ref = Signal(9600, 2);
    for (int lag : {0, 1, 120, 479}) {
        const auto test = Delayed(ref, 2, lag);
        const KovHostSnrResult r = KovHostMeasureSnr(ref.data(), 9600, test.data(), 9600, 2, 480, 4800);
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.exact) << lag;
        EXPECT_EQ(lag, r.lagFrames);
        EXPECT_EQ(9600u - lag, r.comparedFrames);
    }
}

TEST(KovHostAnalysis, KnownNoiseGivesItsSnr)
{
    // Adding a copy of the signal scaled by 0.1 is noise 20 dB below the signal.
    const auto ref = Signal(9600, 1);
    std::vector<int16_t> test(ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        test[i] = static_cast<int16_t>(std::lround(ref[i] * 1.1));
    }
    const KovHostSnrResult r = KovHostMeasureSnr(ref.data(), 9600, test.data(), 9600, 1, 100, 4800);
    ASSERT_TRUE(r.valid);
    EXPECT_FALSE(r.exact);
    EXPECT_EQ(0, r.lagFrames);
    // Rounding to whole samples adds a little noise of its own, hence the tolerance.
    EXPECT_NEAR(20.0, r.snrDb, 0.05);
}

TEST(KovHostAnalysis, TestLeadingTheReferenceIsANegativeLag)
{
    const auto ref = Signal(4800, 1);
    // test[0] is ref[7], so test[i - 7] = ref[i] and the lag is -7.
    std::vector<int16_t> test(ref.begin() + 7, ref.end());
    const KovHostSnrResult r = KovHostMeasureSnr(ref.data(), ref.size(), test.data(), test.size(), 1, 20, 1000);
    ASSERT_TRUE(r.valid);
    EXPECT_TRUE(r.exact);
    EXPECT_EQ(-7, r.lagFrames);
}

TEST(KovHostAnalysis, SilentOrShortInputIsNotMeasured)
{
    const std::vector<int16_t> silence(4800, 0);
    const auto sig = Signal(4800, 1);
    EXPECT_FALSE(KovHostMeasureSnr(silence.data(), 4800, sig.data(), 4800, 1, 10, 1000).valid);
    EXPECT_FALSE(KovHostMeasureSnr(sig.data(), 20, sig.data(), 20, 1, 10, 1000).valid);
    EXPECT_FALSE(KovHostMeasureSnr(nullptr, 4800, sig.data(), 4800, 1, 10, 1000).valid);
    // Silence heard against a signal is measured, and very bad.
    const KovHostSnrResult r = KovHostMeasureSnr(sig.data(), 4800, silence.data(), 4800, 1, 10, 1000);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(0.0, r.snrDb, 1e-9);
}

TEST(KovHostAnalysis, RmsLevels)
{
    const std::vector<int16_t> full(100, 32767);
    EXPECT_NEAR(0.0, KovHostRmsDbfs(full.data(), full.size()), 0.01);
    const std::vector<int16_t> silence(100, 0);
    // A finite floor replaces the minus infinity that the logarithm of zero would give. An empty
    // buffer gets the same value.
    EXPECT_EQ(-200.0, KovHostRmsDbfs(silence.data(), silence.size()));
    EXPECT_EQ(-200.0, KovHostRmsDbfs(nullptr, 0));
}

TEST(KovHostAnalysis, PercentilesAreNearestRank)
{
    std::vector<double> v;
    // Filled in descending order, so the results are right only if the input need not be sorted.
    // Of 100 values, percentile 95 is the 95th smallest, and percentile 0 still takes the
    // smallest.
    for (int i = 100; i >= 1; --i) {
        v.push_back(i);
    }
    EXPECT_EQ(50.0, KovHostPercentile(&v, 50));
    EXPECT_EQ(95.0, KovHostPercentile(&v, 95));
    EXPECT_EQ(99.0, KovHostPercentile(&v, 99));
    EXPECT_EQ(100.0, KovHostPercentile(&v, 100));
    EXPECT_EQ(1.0, KovHostPercentile(&v, 0));
    std::vector<double> one{3.5};
    EXPECT_EQ(3.5, KovHostPercentile(&one, 99));
    std::vector<double> none;
    EXPECT_EQ(0.0, KovHostPercentile(&none, 50));
}

}  // namespace

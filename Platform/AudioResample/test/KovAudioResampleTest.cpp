// Streaming resampler: exact chunk sizes, signal quality, channel mapping,
// capacity and the ways a caller can be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KovAudioResample.h"

namespace {

// Used for the phase of the generated tones and for the fit that measures them.
constexpr double kPi = 3.14159265358979323846;
// Well below the int16_t limit of 32767, so a tone with sign 1 or -1 cannot clip. The level
// thresholds in the tests are fractions of this value.
constexpr double kAmplitude = 10000.0;

// Owns one converter handle.
class Converter {
public:
    // The result is kept instead of asserted, because a constructor cannot use ASSERT_EQ. A test
    // that depends on the handle checks InitResult() itself.
    explicit Converter(const ResampleParam& p) { m_rc = KovAudioResampleInit(&p, &m_h); }
    // A copy would hold the same handle, and the two destructors would close it twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // Runs after a failed Init too, when the handle is null; closing null is part of what the
    // tests require.
    ~Converter() { KovAudioResampleClose(m_h); }
    int InitResult() const { return m_rc; }
    void* Handle() const { return m_h; }
    int Convert(const std::vector<int16_t>& in, char* out, int* outLen) const
    {
        // Lengths cross this interface in bytes, two per sample. outLen works both ways: the
        // caller puts the capacity in, the call puts the bytes produced back, so it has to be set
        // again before the next call.
        return KovAudioResampleConvert(m_h, reinterpret_cast<const char*>(in.data()), static_cast<int>(in.size() * 2),
                                       out, outLen);
    }

private:
    void* m_h = nullptr;
    int m_rc = -1;
};

// Interleaved sine; channel c gets sign[c] times the tone. Continuous across
// chunks through `first`.
std::vector<int16_t> Tone(int rate, int channels, long first, int frames, double hz = 1000.0,
                          std::vector<int> sign = {1, 1, 1, 1, 1, 1, 1, 1})
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        // The phase comes from the absolute frame number, not from the position in the chunk.
        // Chunk k that starts at first = k * frames therefore joins the previous one without a
        // jump, which would otherwise count as noise in the fit.
        const double v = kAmplitude * std::sin(2.0 * kPi * hz * static_cast<double>(first + i) / rate);
        for (int c = 0; c < channels; ++c) {
            // Rounding to nearest is symmetric around zero, so signs 1 and -1 give exact
            // opposites. sign needs at least `channels` entries; the default covers eight.
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(v * sign[c]));
        }
    }
    return pcm;
}

// One row of the conversion table. The parameters are listed as input channels, input rate, output
// channels, output rate; name also becomes the test's suffix.
struct Conversion {
    const char* name;
    ResampleParam p;
};

// GoogleTest accepts letters, digits and underscores here and needs the suffixes to be unique, so
// a new row has to keep to both.
std::string Name(const ::testing::TestParamInfo<Conversion>& info)
{
    return info.param.name;
}

// Covers whole ratios up and down, equal rates and the fractional pair 44100/48000. The rates
// divide by 50, so 20 ms is a whole number of frames, for example 882 at 44100 Hz.
const Conversion kConversions[] = {
    {"s48k_to_m16k", {2, 48000, 1, 16000}},  {"m16k_to_s48k", {1, 16000, 2, 48000}},
    {"s48k_to_s48k", {2, 48000, 2, 48000}},  {"m16k_to_m16k", {1, 16000, 1, 16000}},
    {"m48k_to_m16k", {1, 48000, 1, 16000}},  {"m16k_to_m48k", {1, 16000, 1, 48000}},
    {"s44k1_to_s48k", {2, 44100, 2, 48000}}, {"s48k_to_m44k1", {2, 48000, 1, 44100}},
    {"m8k_to_s48k", {1, 8000, 2, 48000}},
};

class ResampleConversion : public ::testing::TestWithParam<Conversion> {};

// Every 20 ms chunk, the first one included, yields exactly 20 ms of output,
// with the capacity set to exactly that.
TEST_P(ResampleConversion, EveryTwentyMsChunkYieldsExactlyTwentyMs)
{
    const ResampleParam& p = GetParam().p;
    Converter conv(p);
    ASSERT_EQ(conv.InitResult(), 0);
    const int inFrames = p.inSampleRate / 50;
    // Frames times channels times two bytes: 48000 Hz stereo gives 960 * 2 * 2 = 3840.
    const int wantBytes = p.outSampleRate / 50 * p.outChannels * 2;
    // The 64 spare bytes are not announced to the converter; outLen tells it the exact size.
    std::vector<char> out(static_cast<size_t>(wantBytes) + 64);
    // 600 chunks make 12 seconds, long enough for a rounding error that builds up slowly to change
    // the size of some chunk.
    for (int k = 0; k < 600; ++k) {
        auto in = Tone(p.inSampleRate, p.inChannels, static_cast<long>(k) * inFrames, inFrames);
        int outLen = wantBytes;
        ASSERT_EQ(conv.Convert(in, out.data(), &outLen), 0) << "chunk " << k;
        ASSERT_EQ(outLen, wantBytes) << "chunk " << k;
    }
}

// Least-squares fit of a sine of known frequency: returns the SNR of the
// fitted tone against the residual, and its amplitude and phase.
struct ToneFit {
    double snrDb;
    double amplitude;
    double phase;
};

// Models the channel as a * sin(w) + b * cos(w) and takes the a and b with the smallest squared
// error. Frames are counted from the start of pcm even when `from` is later, so the phase refers
// to time zero of the stream. The range must be long enough for det not to be zero.
ToneFit FitTone(const std::vector<int16_t>& pcm, int channels, int channel, int rate, double hz, long from, long to)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (long n = from; n < to; ++n) {
        const double w = 2.0 * kPi * hz * static_cast<double>(n) / rate;
        const double s = std::sin(w);
        const double c = std::cos(w);
        const double y = pcm[static_cast<size_t>(n * channels + channel)];
        // These five sums are the normal equations: a * ss + b * sc = ys and a * sc + b * cc = yc.
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }
    // Solves the two equations by Cramer's rule. Over whole periods sc is close to 0, and ss and
    // cc are each close to half the number of frames.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    // The second pass splits the power: what the fitted sine explains is signal, and the rest, be
    // it rounding, distortion or another frequency, is noise.
    for (long n = from; n < to; ++n) {
        const double w = 2.0 * kPi * hz * static_cast<double>(n) / rate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        const double y = pcm[static_cast<size_t>(n * channels + channel)];
        signal += fit * fit;
        noise += (y - fit) * (y - fit);
    }
    // The floor of 1e-9 avoids a division by zero for a perfect fit. a * sin(w) + b * cos(w)
    // equals hypot(a, b) * sin(w + atan2(b, a)), which gives the amplitude and the phase.
    return {10.0 * std::log10(signal / (noise > 0 ? noise : 1e-9)), std::hypot(a, b), std::atan2(b, a)};
}

// A 1 kHz tone comes out as a clean 1 kHz tone of the same level, delayed by
// the filter (a few milliseconds at most).
TEST_P(ResampleConversion, ToneComesThroughClean)
{
    const ResampleParam& p = GetParam().p;
    Converter conv(p);
    ASSERT_EQ(conv.InitResult(), 0);
    const int inFrames = p.inSampleRate / 50;
    const int outFrames = p.outSampleRate / 50;
    std::vector<int16_t> output;
    std::vector<int16_t> chunk(static_cast<size_t>(outFrames) * p.outChannels);
    // 50 chunks of 20 ms give one second of output.
    for (int k = 0; k < 50; ++k) {
        auto in = Tone(p.inSampleRate, p.inChannels, static_cast<long>(k) * inFrames, inFrames);
        int outLen = static_cast<int>(chunk.size() * 2);
        ASSERT_EQ(conv.Convert(in, reinterpret_cast<char*>(chunk.data()), &outLen), 0);
        // Appends what the call reported, not the whole chunk buffer, so stale samples from an
        // earlier pass cannot slip in.
        output.insert(output.end(), chunk.begin(), chunk.begin() + outLen / 2);
    }
    const long total = static_cast<long>(output.size()) / p.outChannels;
    for (int c = 0; c < p.outChannels; ++c) {
        // The fit starts 20 ms in, since the filter's silent start would otherwise count as noise.
        const ToneFit fit = FitTone(output, p.outChannels, c, p.outSampleRate, 1000.0, outFrames, total);
        // Phase of the fit against the ideal sin(wn): the delay in milliseconds, modulo 1 ms.
        double delayMs = -fit.phase / (2.0 * kPi);
        // One period at 1 kHz lasts 1 ms, so a fraction of a turn is also a fraction of a
        // millisecond. The fold brings it into 0 to 1: a phase of pi/2 gives -0.25, which becomes
        // 0.75.
        delayMs -= std::floor(delayMs);
        std::printf("[ measured ] %s ch%d: SNR %.1f dB, gain %.3f dB, delay %.3f ms (mod 1 ms)\n", GetParam().name, c,
                    fit.snrDb, 20.0 * std::log10(fit.amplitude / kAmplitude), delayMs);
        // 60 dB means that the residual holds less than a millionth of the tone's power.
        EXPECT_GT(fit.snrDb, 60.0);
        // 0.2 dB allows an amplitude error of about 2.3 percent either way.
        EXPECT_NEAR(20.0 * std::log10(fit.amplitude / kAmplitude), 0.0, 0.2);
    }
}

// The leading output is the filter's delay as silence, then the tone: the
// first chunk is full length but starts quiet.
TEST_P(ResampleConversion, FilterDelayShowsAsLeadingSilence)
{
    const ResampleParam& p = GetParam().p;
    Converter conv(p);
    ASSERT_EQ(conv.InitResult(), 0);
    const int inFrames = p.inSampleRate / 50;
    // Start the tone at its peak (cosine) so that any output before the delay
    // would show.
    std::vector<int16_t> in(static_cast<size_t>(inFrames) * p.inChannels);
    for (int i = 0; i < inFrames; ++i) {
        for (int c = 0; c < p.inChannels; ++c) {
            in[static_cast<size_t>(i) * p.inChannels + c] =
                static_cast<int16_t>(std::lround(kAmplitude * std::cos(2.0 * kPi * 1000.0 * i / p.inSampleRate)));
        }
    }
    std::vector<int16_t> out(static_cast<size_t>(p.outSampleRate / 50) * p.outChannels);
    int outLen = static_cast<int>(out.size() * 2);
    ASSERT_EQ(conv.Convert(in, reinterpret_cast<char*>(out.data()), &outLen), 0);
    ASSERT_EQ(outLen, static_cast<int>(out.size() * 2));
    // Equal rates pass samples straight through, so the first output is already the peak of the
    // cosine and the checks for a delay do not apply.
    if (p.inSampleRate == p.outSampleRate) {
        EXPECT_EQ(out[0], static_cast<int16_t>(kAmplitude));  // no filter, no delay
        return;
    }
    // The limit is 200, while the input starts at 10000; a converter that skipped its delay would
    // exceed it at once.
    EXPECT_LT(std::abs(out[0]), kAmplitude / 50);
    int peak = 0;
    for (int16_t s : out) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    // The peak has to pass 9000 within this same chunk, so an output that is silent throughout
    // fails even though it starts quiet.
    EXPECT_GT(peak, kAmplitude * 0.9);
}

// Runs the three parameterised tests above once per row of the table.
INSTANTIATE_TEST_SUITE_P(Table, ResampleConversion, ::testing::ValuesIn(kConversions), Name);

// Odd chunk sizes at fractional ratios: each call's size follows
// ceil(total_in * out / in) exactly, and the tone stays clean.
TEST(Resample, RandomChunkSizesKeepTheRunningCountExact)
{
    for (const ResampleParam& p : {ResampleParam{1, 44100, 1, 16000}, ResampleParam{2, 16000, 2, 44100},
                                   ResampleParam{2, 48000, 1, 16000}, ResampleParam{1, 8000, 2, 11025}}) {
        Converter conv(p);
        ASSERT_EQ(conv.InitResult(), 0);
        // The fixed seed makes a failing call number reproducible.
        std::mt19937 rng(99);
        long long totalIn = 0;
        long long totalOut = 0;
        std::vector<int16_t> output;
        // Room for the largest result: under 100 ms at 44100 Hz stereo is fewer than 4410 frames,
        // or 8820 samples.
        std::vector<int16_t> chunk(20000);
        for (int k = 0; k < 1000; ++k) {
            // Stays below 100 ms, within the 120 ms limit for one call. A size of 0 can come up
            // and has to succeed with no output.
            const int frames = static_cast<int>(rng() % (p.inSampleRate / 10));
            auto in = Tone(p.inSampleRate, p.inChannels, totalIn, frames);
            int outLen = static_cast<int>(chunk.size() * 2);
            ASSERT_EQ(conv.Convert(in, reinterpret_cast<char*>(chunk.data()), &outLen), 0);
            totalIn += frames;
            totalOut += outLen / (2 * p.outChannels);
            // Integer form of the ceiling. For 44100 to 16000, 3 input frames give (48000 + 44099)
            // / 44100 = 2. The totals are long long because the product outgrows 32 bits during
            // the run.
            const long long want = (totalIn * p.outSampleRate + p.inSampleRate - 1) / p.inSampleRate;
            // Compares running totals, so a frame lost or gained in one call is still visible in
            // the calls after it.
            ASSERT_EQ(totalOut, want) << "call " << k;
            output.insert(output.end(), chunk.begin(), chunk.begin() + outLen / 2);
        }
        const ToneFit fit = FitTone(output, p.outChannels, 0, p.outSampleRate, 1000.0, p.outSampleRate / 50,
                                    static_cast<long>(output.size()) / p.outChannels);
        EXPECT_GT(fit.snrDb, 60.0) << p.inSampleRate << " -> " << p.outSampleRate;
    }
}

// Equal rates: no filter, the channel mapping alone, byte-exact.
TEST(Resample, EqualRatesMapChannelsExactly)
{
    std::mt19937 rng(5);
    std::vector<int16_t> stereo(960 * 2);
    // Random values reach across the full 16-bit range, so the mapping is also tried near its
    // limits.
    for (int16_t& s : stereo) {
        s = static_cast<int16_t>(rng());
    }
    std::vector<int16_t> out(960 * 2);

    Converter same({2, 48000, 2, 48000});
    int outLen = 3840;
    ASSERT_EQ(same.Convert(stereo, reinterpret_cast<char*>(out.data()), &outLen), 0);
    ASSERT_EQ(outLen, 3840);
    EXPECT_EQ(out, stereo);

    Converter down({2, 48000, 1, 48000});
    outLen = 1920;
    ASSERT_EQ(down.Convert(stereo, reinterpret_cast<char*>(out.data()), &outLen), 0);
    ASSERT_EQ(outLen, 1920);
    for (int i = 0; i < 960; ++i) {
        // The sum is formed as int, so two samples of 32767 do not overflow. The division
        // truncates towards zero: -3 and 0 give -1, where an arithmetic right shift would give -2
        // and fail here.
        ASSERT_EQ(out[i], static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2)) << i;
    }

    // The first 960 interleaved values serve as mono input; they need no musical meaning, just
    // known content.
    std::vector<int16_t> mono(stereo.begin(), stereo.begin() + 960);
    Converter up({1, 48000, 2, 48000});
    outLen = 3840;
    ASSERT_EQ(up.Convert(mono, reinterpret_cast<char*>(out.data()), &outLen), 0);
    ASSERT_EQ(outLen, 3840);
    for (int i = 0; i < 960; ++i) {
        ASSERT_EQ(out[2 * i], mono[i]) << i;
        ASSERT_EQ(out[2 * i + 1], mono[i]) << i;
    }
}

// 2 -> 1 averages: opposite channels cancel; 1 -> 2 gives two equal channels.
TEST(Resample, ChannelMappingAcrossRates)
{
    Converter down({2, 48000, 1, 16000});
    std::vector<int16_t> out(3840);
    for (int k = 0; k < 10; ++k) {
        // The two channels are exact negatives, so their average is 0 in each frame before any
        // filtering.
        auto in = Tone(48000, 2, 960L * k, 960, 1000.0, {1, -1});
        int outLen = 640;
        ASSERT_EQ(down.Convert(in, reinterpret_cast<char*>(out.data()), &outLen), 0);
        for (int i = 0; i < 320; ++i) {
            // One step of tolerance leaves room for rounding in the converter.
            ASSERT_LE(std::abs(out[i]), 1) << k << ":" << i;
        }
    }
    Converter up({1, 16000, 2, 48000});
    for (int k = 0; k < 10; ++k) {
        auto in = Tone(16000, 1, 320L * k, 320);
        int outLen = 3840;
        ASSERT_EQ(up.Convert(in, reinterpret_cast<char*>(out.data()), &outLen), 0);
        ASSERT_EQ(outLen, 3840);
        for (int i = 0; i < 960; ++i) {
            // Compares the channels with each other, not with an expected tone, so the filter's
            // delay does not matter.
            ASSERT_EQ(out[2 * i], out[2 * i + 1]) << k << ":" << i;
        }
    }
}

// Output that would not fit fails before converting: nothing is written and
// the stream goes on as if the call had not happened.
TEST(Resample, CapacityTooSmallFailsAndConvertsNothing)
{
    const ResampleParam p{1, 16000, 2, 48000};
    Converter conv(p);
    // Gets the same accepted chunks as conv but none of the refused calls, so a difference between
    // them comes from a refusal that left a trace.
    Converter reference(p);
    auto first = Tone(16000, 1, 0, 320);
    constexpr unsigned char kFill = 0xA5;
    // The chunk needs 960 frames * 2 channels * 2 bytes = 3840, so 3839 is one byte short. 2000
    // holds 500 whole frames and would tempt a converter into a partial result.
    for (int cap : {0, 1, 2000, 3839}) {
        // Larger than the full result, so even a conversion that ignored the capacity would write
        // into bytes that are checked.
        std::vector<unsigned char> out(4096, kFill);
        int outLen = cap;
        EXPECT_NE(conv.Convert(first, reinterpret_cast<char*>(out.data()), &outLen), 0) << cap;
        EXPECT_EQ(outLen, 0);
        for (unsigned char b : out) {
            ASSERT_EQ(b, kFill) << cap;
        }
    }
    std::vector<char> got(3840);
    std::vector<char> want(3840);
    for (int k = 0; k < 5; ++k) {
        // Chunk 0 is the very chunk refused four times above. Had a refused call taken it into the
        // filter's history, the output would now differ from the reference.
        auto in = Tone(16000, 1, 320L * k, 320);
        int gotLen = 3840;
        int wantLen = 3840;
        ASSERT_EQ(conv.Convert(in, got.data(), &gotLen), 0);
        ASSERT_EQ(reference.Convert(in, want.data(), &wantLen), 0);
        ASSERT_EQ(gotLen, 3840);
        EXPECT_EQ(got, want) << k;
    }
}

// Wrong arguments must give an error and an output length of 0. Calls with no input at all are the
// exception and succeed.
TEST(Resample, BadConvertArgumentsFailCleanly)
{
    Converter conv({2, 48000, 1, 16000});
    ASSERT_EQ(conv.InitResult(), 0);
    auto in = Tone(48000, 2, 0, 960);
    const char* bytes = reinterpret_cast<const char*>(in.data());
    std::vector<char> out(8192);
    struct Case {
        const char* what;
        void* h;
        const char* in;
        int inLen;
        char* out;
    };
    // A stereo frame has 4 bytes: 3838 ends in the middle of one and 3 does not even hold whole
    // samples. -4 is a multiple of the frame size, so its sign alone is wrong.
    const Case cases[] = {
        {"null handle", nullptr, bytes, 3840, out.data()},
        {"half a frame", conv.Handle(), bytes, 3838, out.data()},
        {"odd length", conv.Handle(), bytes, 3, out.data()},
        {"negative length", conv.Handle(), bytes, -4, out.data()},
        {"null input", conv.Handle(), nullptr, 3840, out.data()},
        {"null output", conv.Handle(), bytes, 3840, nullptr},
    };
    for (const Case& c : cases) {
        // Starts with ample capacity, so a refusal cannot be about space, and with a value other
        // than 0, so the reset is visible.
        int outLen = 8192;
        EXPECT_NE(KovAudioResampleConvert(c.h, c.in, c.inLen, c.out, &outLen), 0) << c.what;
        EXPECT_EQ(outLen, 0) << c.what;
    }
    // Without outLen there is neither a capacity nor a place to report a length, so the return
    // code carries the error by itself.
    EXPECT_NE(KovAudioResampleConvert(conv.Handle(), bytes, 3840, out.data(), nullptr), 0);
    EXPECT_NE(KovAudioResampleConvert(nullptr, bytes, 3840, out.data(), nullptr), 0);
    int outLen = 8192;
    // Zero input bytes are valid even with both buffers null.
    EXPECT_EQ(KovAudioResampleConvert(conv.Handle(), nullptr, 0, nullptr, &outLen), 0);
    EXPECT_EQ(outLen, 0);
    // There is no result to check; returning normally is the test.
    KovAudioResampleClose(nullptr);
}

// More than 120 ms in one call is refused; 120 ms is accepted.
TEST(Resample, CallLongerThanTheScratchFails)
{
    Converter conv({2, 48000, 1, 16000});
    std::vector<char> out(65536);
    // 5760 frames at 48000 Hz are exactly 120 ms and become 1920 mono frames at 16000 Hz.
    auto longest = Tone(48000, 2, 0, 5760);
    int outLen = 65536;
    ASSERT_EQ(conv.Convert(longest, out.data(), &outLen), 0);
    EXPECT_EQ(outLen, 1920 * 2);
    // One frame over the limit. The output buffer is far larger than needed, so the input length
    // is what gets refused.
    auto tooLong = Tone(48000, 2, 5760, 5761);
    outLen = 65536;
    EXPECT_NE(conv.Convert(tooLong, out.data(), &outLen), 0);
    EXPECT_EQ(outLen, 0);
}

class ResampleRefused : public ::testing::TestWithParam<ResampleParam> {};

// The handle starts as a non-null marker that is never dereferenced, so finding null afterwards
// proves that the failed Init cleared it.
TEST_P(ResampleRefused, InitFailsAndLeavesNoHandle)
{
    const ResampleParam p = GetParam();
    void* h = reinterpret_cast<void*>(0x1);
    EXPECT_NE(KovAudioResampleInit(&p, &h), 0);
    EXPECT_EQ(h, nullptr);
}

// Rows with 3 or 6 channels on one side show that unequal counts beyond mono and stereo are
// refused even at equal rates. The others cover zero, negative and too large counts and rates.
INSTANTIATE_TEST_SUITE_P(Table, ResampleRefused,
                         ::testing::Values(ResampleParam{3, 48000, 1, 16000}, ResampleParam{1, 48000, 3, 16000},
                                           ResampleParam{2, 48000, 3, 48000}, ResampleParam{3, 48000, 2, 48000},
                                           ResampleParam{6, 48000, 2, 48000}, ResampleParam{0, 48000, 0, 48000},
                                           ResampleParam{0, 48000, 1, 16000}, ResampleParam{-1, 48000, -1, 16000},
                                           ResampleParam{9, 48000, 9, 48000}, ResampleParam{2, 0, 1, 16000},
                                           ResampleParam{2, 48000, 1, 0}, ResampleParam{2, -48000, 1, 16000},
                                           ResampleParam{2, 48000, 1, 1000000000}));

TEST(Resample, InitRejectsNullPointers)
{
    const ResampleParam p{2, 48000, 1, 16000};
    void* h = reinterpret_cast<void*>(0x1);
    // Missing parameters still clear the handle; a missing handle pointer can give nothing but the
    // error code.
    EXPECT_NE(KovAudioResampleInit(nullptr, &h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(KovAudioResampleInit(&p, nullptr), 0);
}

// Six channels are accepted when input and output counts match, even with a rate change. One
// output frame takes 6 * 2 = 12 bytes, and just the length is checked here.
TEST(Resample, SameCountPassesThroughWithManyChannels)
{
    Converter conv({6, 48000, 6, 16000});
    ASSERT_EQ(conv.InitResult(), 0);
    auto in = Tone(48000, 6, 0, 960);
    std::vector<char> out(320 * 12);
    int outLen = 320 * 12;
    ASSERT_EQ(conv.Convert(in, out.data(), &outLen), 0);
    EXPECT_EQ(outLen, 320 * 12);
}

class ResampleFaults : public ::testing::Test {
protected:
    // The number of failures to inject is shared by the whole process. Clearing it here keeps
    // leftovers away from later tests, also when an ASSERT ended this one early.
    void TearDown() override { KovAudioResampleFailNextInits(0); }
};

TEST_F(ResampleFaults, InjectedFailuresHitTheNextInitsOnly)
{
    const ResampleParam p{2, 48000, 1, 16000};
    // Two failures are armed, so the first two calls fail with a null handle and the third one
    // works.
    KovAudioResampleFailNextInits(2);
    void* h = nullptr;
    EXPECT_NE(KovAudioResampleInit(&p, &h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(KovAudioResampleInit(&p, &h), 0);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(KovAudioResampleInit(&p, &h), 0);
    EXPECT_NE(h, nullptr);
    KovAudioResampleClose(h);
    KovAudioResampleFailNextInits(3);
    // A new value replaces the old one instead of adding to it, so the three pending failures are
    // gone.
    KovAudioResampleFailNextInits(0);
    h = nullptr;
    ASSERT_EQ(KovAudioResampleInit(&p, &h), 0);
    KovAudioResampleClose(h);
}

// 200 calls compete for 70 failures. As one thread makes 50 calls, no thread can use them up
// alone, and a count taken twice or lost changes the total.
TEST_F(ResampleFaults, InjectedFailuresAreCountedExactlyAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    constexpr int kInjected = 70;
    KovAudioResampleFailNextInits(kInjected);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const ResampleParam p{1, 16000, 1, 16000};
            for (int i = 0; i < kPerThread; ++i) {
                void* h = nullptr;
                if (KovAudioResampleInit(&p, &h) != 0) {
                    ++failed;
                }
                // Also reached after an injected failure, where the handle is null.
                KovAudioResampleClose(h);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed.load(), kInjected);
}

// Handles are independent: several streams converted on several threads at once.
TEST(Resample, HandlesOnDifferentThreadsAreIndependent)
{
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread appends to its own element and no lock is
    // needed.
    std::vector<std::vector<char>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            Converter conv({2, 48000, 1, 16000});
            std::vector<char> out(640);
            for (int k = 0; k < 100; ++k) {
                auto in = Tone(48000, 2, 960L * k, 960);
                int outLen = 640;
                if (conv.Convert(in, out.data(), &outLen) != 0 || outLen != 640) {
                    // Leaves a short result, which the size or equality check reports after the
                    // join.
                    return;
                }
                results[static_cast<size_t>(t)].insert(results[static_cast<size_t>(t)].end(), out.begin(), out.end());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // 100 chunks of 640 bytes. Checking this first stops equally short results from passing as
    // equal.
    ASSERT_EQ(results[0].size(), 64000u);
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(results[static_cast<size_t>(t)], results[0]);
    }
}

}  // namespace

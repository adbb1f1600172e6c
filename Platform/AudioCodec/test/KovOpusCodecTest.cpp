// Opus encoder and decoder (codec 1): round trips, packet structure and
// every way a caller or a packet can be wrong.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KovAudioCodec.h"
#include "KovCodecTestSignal.h"

namespace {

using kovtest::ByteLen;
using kovtest::Bytes;
using kovtest::GuardedBuffer;

// Format code handed to Init for 16-bit samples. The Init tables below expect 0, 2 and -1 in its
// place to be refused.
constexpr int kFmtS16 = 1;
// Capacity in bytes of the usual packet buffer, passed to Encode as the limit it may fill.
constexpr int kPacketCap = 5120;
// Peak of the test sine, far enough below 32767 that codec overshoot does not clip. Its RMS is
// 12000 / sqrt(2), about 8485, which the padding test relies on.
constexpr double kAmplitude = 12000.0;

// Returns null both when the factory gives no encoder and when Init refuses the settings, so
// callers check for null before use. Note the argument order: rate comes first here, while Init
// takes format, channels, rate and frame size.
std::unique_ptr<AudioEncoder> NewEncoder(int rate, int channels, int frameSamples)
{
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    if (enc != nullptr && enc->Init(kFmtS16, channels, rate, frameSamples) != 0) {
        enc.reset();
    }
    return enc;
}

// The decoder counterpart, with the same null result on failure. No frame size is passed, because
// an Opus packet states its own frame duration.
std::unique_ptr<AudioDecoder> NewDecoder(int rate, int channels)
{
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(kKovCodecOpus));
    if (dec != nullptr && dec->Init(kFmtS16, channels, rate) != 0) {
        dec.reset();
    }
    return dec;
}

// The encoder's look-ahead for our settings, read from libopus itself.
int Lookahead(int rate, int channels)
{
    int err = OPUS_OK;
    // The application has to match the low-delay setting the look-ahead check expects. The other
    // libopus applications report a longer look-ahead, and the comparison would then be shifted.
    OpusEncoder* enc = opus_encoder_create(rate, channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    // Stays -1 when libopus cannot create the encoder, so the caller's check against rate / 400
    // fails before the value is used as an index offset.
    int lookahead = -1;
    if (enc != nullptr) {
        opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
        opus_encoder_destroy(enc);
    }
    return lookahead;
}

// Result of a round trip. Both vectors are interleaved and grow by the same number of values per
// chunk, so an index means the same stream position in both, apart from the look-ahead. Compare
// them only when ok is true.
struct RoundTrip {
    std::vector<int16_t> input;
    std::vector<int16_t> decoded;
    bool ok = false;
};

// Encodes `chunks` consecutive chunks of a continuous sine and decodes every
// packet; each packet must decode to exactly its chunk's length.
RoundTrip EncodeDecodeSine(int rate, int channels, int frameSamples, int chunkSamples, int chunks, double hz)
{
    RoundTrip rt;
    auto enc = NewEncoder(rate, channels, frameSamples);
    auto dec = NewDecoder(rate, channels);
    if (enc == nullptr || dec == nullptr) {
        // Every early return leaves ok false, so a partly filled result cannot pass for a complete
        // one.
        return rt;
    }
    std::vector<char> packet(kPacketCap);
    // Room for 120 ms, the longest an Opus packet can hold: at 48 kHz that is 48 * 120 = 5760
    // samples per channel, 11520 values for stereo.
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 1000 * 120) * channels);
    for (int k = 0; k < chunks; ++k) {
        // The start sample advances with the chunk number, so the sine runs on without a phase
        // jump. A jump at each chunk border would put noise into the comparison that is not the
        // codec's.
        auto chunk = kovtest::Sine(rate, channels, hz, kAmplitude, static_cast<long>(k) * chunkSamples, chunkSamples);
        int packetLen = 0;
        // Encode returns the number of input bytes it consumed, not the packet size; the packet
        // size arrives through the last argument. Both are checked, since a consumed input with no
        // packet would also break the round trip.
        if (enc->Encode(Bytes(chunk), ByteLen(chunk), packet.data(), kPacketCap, &packetLen) != ByteLen(chunk) ||
            packetLen <= 0) {
            return rt;
        }
        unsigned got = 0;
        // Capacity and result are in bytes while pcm holds 16-bit values, hence the factor of 2.
        if (dec->Decode(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<unsigned>(packetLen),
                        reinterpret_cast<char*>(pcm.data()), static_cast<unsigned>(pcm.size() * 2), &got) < 0 ||
            got != static_cast<unsigned>(ByteLen(chunk))) {
            return rt;
        }
        rt.input.insert(rt.input.end(), chunk.begin(), chunk.end());
        // Converts bytes back to values: a 20 ms stereo chunk at 48 kHz gives 3840 bytes, so 1920
        // values are appended.
        rt.decoded.insert(rt.decoded.end(), pcm.begin(), pcm.begin() + got / 2);
    }
    // Set only after the last chunk has passed every check.
    rt.ok = true;
    return rt;
}

// One row of the sine test. The name also becomes the suffix of the generated test name, so it
// must be unique and use only letters, digits and underscores.
struct SineCase {
    const char* name;
    int rate;
    int channels;
    int frameSamples;  // frame size given to Init
    int chunkSamples;  // samples per Encode call
    double hz;
    // Lower bound for the measured ratio, chosen per format; the 2.5 ms frames get by with 14 dB
    // where the longer ones need 25 or 30.
    double minSnrDb;
};

class OpusSineRoundTrip : public ::testing::TestWithParam<SineCase> {};

// The decoded signal lags the input by exactly the encoder's look-ahead;
// after compensating it, a steady sine must come back close to the input.
TEST_P(OpusSineRoundTrip, DecodesCloseToInputAfterLookahead)
{
    const SineCase& c = GetParam();
    const int chunks = 30;
    RoundTrip rt = EncodeDecodeSine(c.rate, c.channels, c.frameSamples, c.chunkSamples, chunks, c.hz);
    ASSERT_TRUE(rt.ok);
    const int lag = Lookahead(c.rate, c.channels);
    // At 48 kHz this is 120 samples, at 8 kHz 20. It must stop the test on a mismatch, because the
    // lag goes on to index the decoded samples.
    ASSERT_EQ(lag, c.rate / 400);  // restricted low delay: 2.5 ms
    const long total = static_cast<long>(chunks) * c.chunkSamples;
    const long skip = 2L * c.chunkSamples;  // the codec settles during the first packets
    // The range ends at total - lag because SnrDb reads the decoded side at n + lag. With 30
    // chunks of 960 and a lag of 120, n stops at 28679 and the last decoded frame read is 28799,
    // the final one.
    const double snr = kovtest::SnrDb(rt.input, rt.decoded, c.channels, lag, skip, total - lag);
    // Stores the ratio in the test report, so a slow loss of quality can be seen while the bound
    // still holds.
    RecordProperty("snr_db", std::to_string(snr));
    std::printf("[ measured ] %s: SNR %.1f dB after a %d-sample look-ahead\n", c.name, snr, lag);
    EXPECT_GT(snr, c.minSnrDb);
}

// The last two rows have a call length that differs from the frame size: 2880 / 960 joins three
// frames per packet, and 960 / 120 joins eight.
INSTANTIATE_TEST_SUITE_P(Formats, OpusSineRoundTrip,
                         ::testing::Values(SineCase{"48k_stereo_20ms", 48000, 2, 960, 960, 1000.0, 30.0},
                                           SineCase{"16k_mono_20ms", 16000, 1, 320, 320, 1000.0, 25.0},
                                           SineCase{"48k_mono_20ms", 48000, 1, 960, 960, 1000.0, 25.0},
                                           SineCase{"24k_stereo_10ms", 24000, 2, 240, 240, 1000.0, 25.0},
                                           SineCase{"12k_mono_20ms", 12000, 1, 240, 240, 440.0, 25.0},
                                           SineCase{"8k_mono_20ms", 8000, 1, 160, 160, 440.0, 30.0},
                                           SineCase{"48k_stereo_60ms_calls", 48000, 2, 960, 2880, 1000.0, 30.0},
                                           SineCase{"48k_stereo_2_5ms_x8", 48000, 2, 120, 960, 1000.0, 14.0}),
                         [](const ::testing::TestParamInfo<SineCase>& info) { return std::string(info.param.name); });

// One row of the joining and padding test. The sample counts are per channel, so byte counts need
// a factor of channels * 2.
struct MultiFrameCase {
    int rate;
    int channels;
    int frameSamples;
    int inputSamples;
    // Counts frames as they appear in the packet, which can differ from the size given to Init.
    // The low-delay mode codes at most 20 ms per frame, so a 60 ms frame shows up as three and two
    // of them as 6.
    int expectedFrames;  // Opus frames in the single packet
    // The input rounded up to whole frames: 1440 samples at a frame size of 960 become two frames,
    // 1920 samples.
    int decodedSamples;
};

class OpusMultiFrame : public ::testing::TestWithParam<MultiFrameCase> {};

// One call, one packet: several frames are joined and a partial last frame
// is padded to a whole frame.
TEST_P(OpusMultiFrame, OneCallGivesOnePacketOfWholeFrames)
{
    const MultiFrameCase& c = GetParam();
    auto enc = NewEncoder(c.rate, c.channels, c.frameSamples);
    auto dec = NewDecoder(c.rate, c.channels);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    auto in = kovtest::Sine(c.rate, c.channels, 1000.0, kAmplitude, 0, c.inputSamples);
    // Larger than the usual buffer because a row can join up to 48 frames; this test is about
    // packet structure, not about capacity.
    std::vector<char> packet(kPacketCap * 4);
    int packetLen = 0;
    // The return value counts only the caller's bytes, without the padding: 1440 stereo samples
    // return 5760 although the packet decodes to 7680 bytes.
    ASSERT_EQ(enc->Encode(Bytes(in), ByteLen(in), packet.data(), static_cast<int>(packet.size()), &packetLen),
              ByteLen(in));
    const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
    ASSERT_GT(packetLen, 0);
    // libopus reads the counts straight from the packet, so the encoder's output is checked
    // independently of the decoder used below.
    EXPECT_EQ(opus_packet_get_nb_samples(p, packetLen, c.rate), c.decodedSamples);
    EXPECT_EQ(opus_packet_get_nb_frames(p, packetLen), c.expectedFrames);

    std::vector<int16_t> pcm(static_cast<size_t>(c.rate / 1000 * 120) * c.channels);
    unsigned got = 0;
    ASSERT_EQ(dec->Decode(p, static_cast<unsigned>(packetLen), reinterpret_cast<char*>(pcm.data()),
                          static_cast<unsigned>(pcm.size() * 2), &got),
              0);
    EXPECT_EQ(got, static_cast<unsigned>(c.decodedSamples * c.channels * 2));
}

INSTANTIATE_TEST_SUITE_P(Frames, OpusMultiFrame,
                         ::testing::Values(MultiFrameCase{48000, 2, 960, 2880, 3, 2880},   // 60 ms of 20 ms frames
                                           MultiFrameCase{48000, 2, 960, 5760, 6, 5760},   // 120 ms, the maximum
                                           MultiFrameCase{48000, 2, 960, 1440, 2, 1920},   // 30 ms: last frame padded
                                           MultiFrameCase{48000, 2, 960, 1, 1, 960},       // one sample
                                           MultiFrameCase{48000, 2, 120, 5760, 48, 5760},  // 48 frames of 2.5 ms
                                           MultiFrameCase{16000, 1, 320, 960, 3, 960},
                                           MultiFrameCase{16000, 1, 320, 400, 2, 640},
                                           MultiFrameCase{48000, 1, 2880, 5760, 6, 5760}));  // 2 x 60 ms

// The padding of a partial last frame is silence: past the end of the
// input (plus look-ahead and a little codec overlap) the output is quiet.
TEST(OpusEncoder, PartialFrameIsPaddedWithSilence)
{
    const int rate = 48000;
    const int channels = 2;
    auto enc = NewEncoder(rate, channels, 960);
    auto dec = NewDecoder(rate, channels);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<char> packet(kPacketCap);
    std::vector<int16_t> pcm(5760 * channels);
    std::vector<int16_t> decoded;
    // Two whole frames to settle, then 30 ms: one whole frame and half a frame.
    for (int samples : {960, 960, 1440}) {
        // The start position is the number of frames decoded so far. That equals the input
        // position here, as the calls before the last one are whole frames: the three calls start
        // at 0, 960 and 1920.
        auto in =
            kovtest::Sine(rate, channels, 1000.0, kAmplitude, static_cast<long>(decoded.size()) / channels, samples);
        int packetLen = 0;
        ASSERT_EQ(enc->Encode(Bytes(in), ByteLen(in), packet.data(), kPacketCap, &packetLen), ByteLen(in));
        unsigned got = 0;
        ASSERT_EQ(dec->Decode(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<unsigned>(packetLen),
                              reinterpret_cast<char*>(pcm.data()), static_cast<unsigned>(pcm.size() * 2), &got),
                  0);
        decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + got / 2);
    }
    // The 1440 samples of the last call come back as 1920, which makes 3840 frames in all. The
    // windows below depend on this length.
    ASSERT_EQ(decoded.size(), static_cast<size_t>(960 + 960 + 1920) * channels);
    const int lag = Lookahead(rate, channels);
    const long inputEnd = 960 + 960 + 1440;
    const long margin = rate / 200;  // 5 ms for the transform overlap
    // Window well inside the sine: from 960 + 120 = 1080, past the first packet, to 3360 + 120 -
    // 240 = 3240, before the fade at the input's end.
    const double sineRms = kovtest::Rms(decoded, channels, 960 + lag, inputEnd + lag - margin);
    // Window inside the padding: from 3360 + 120 + 240 = 3720 to the end at 3840, so 120 frames. A
    // larger margin would quickly leave nothing to measure, and Rms returns 0 for an empty range.
    const double tailRms = kovtest::Rms(decoded, channels, inputEnd + lag + margin, 3840);
    std::printf("[ measured ] sine RMS %.0f, padded tail RMS %.1f\n", sineRms, tailRms);
    // A sine at full amplitude has an RMS of about 0.707 of its peak, so 0.6 (7200) leaves some
    // tolerance. It also keeps the relative check below from being met by two silent windows.
    EXPECT_GT(sineRms, kAmplitude * 0.6);
    EXPECT_LT(tailRms, sineRms * 0.03);
}

TEST(OpusEncoder, MoreThan120MsFailsAndWritesNothing)
{
    auto enc = NewEncoder(48000, 2, 960);
    ASSERT_NE(enc, nullptr);
    // One sample more than the 5760 that make up 120 ms at 48 kHz, so the limit itself is tested
    // at its edge.
    auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 0, 5761);
    GuardedBuffer out(kPacketCap);
    // A preset other than 0 shows that Encode itself clears the length on failure.
    int outLen = 123;
    EXPECT_LT(enc->Encode(Bytes(in), ByteLen(in), out.Data(), kPacketCap, &outLen), 0);
    EXPECT_EQ(outLen, 0);
    EXPECT_TRUE(out.Untouched());
}

TEST(OpusEncoder, EmptyInputGivesNoPacket)
{
    auto enc = NewEncoder(48000, 2, 960);
    ASSERT_NE(enc, nullptr);
    GuardedBuffer out(kPacketCap);
    int outLen = 123;
    // Empty input is a success that consumes 0 bytes, even with a null pointer. A null pointer
    // with a length above 0 is an error, as the next test checks.
    EXPECT_EQ(enc->Encode(nullptr, 0, out.Data(), kPacketCap, &outLen), 0);
    EXPECT_EQ(outLen, 0);
    EXPECT_TRUE(out.Untouched());
}

// Input must be whole sample frames (2 bytes per channel).
TEST(OpusEncoder, PartialSampleFrameFails)
{
    auto enc = NewEncoder(48000, 2, 960);
    ASSERT_NE(enc, nullptr);
    auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 0, 960);
    GuardedBuffer out(kPacketCap);
    // A stereo frame takes 4 bytes. The first three lengths are less than one frame, the last two
    // end inside the final frame of a 3840-byte input.
    for (int len : {1, 2, 3, ByteLen(in) - 2, ByteLen(in) - 1}) {
        int outLen = 123;
        EXPECT_LT(enc->Encode(Bytes(in), len, out.Data(), kPacketCap, &outLen), 0) << len;
        EXPECT_EQ(outLen, 0);
    }
    int outLen = 0;
    // -4 divides evenly by the frame size, so a check for whole frames alone would let it through;
    // the sign has to be checked as well.
    EXPECT_LT(enc->Encode(Bytes(in), -4, out.Data(), kPacketCap, &outLen), 0);
    EXPECT_LT(enc->Encode(nullptr, 4, out.Data(), kPacketCap, &outLen), 0);
    EXPECT_LT(enc->Encode(Bytes(in), 4, nullptr, kPacketCap, &outLen), 0);
    EXPECT_LT(enc->Encode(Bytes(in), 4, out.Data(), kPacketCap, nullptr), 0);
    // The same buffer went through all the calls above, so this one check covers them together.
    EXPECT_TRUE(out.Untouched());
}

// A packet that does not fit outCap fails without writing, and the encoder
// goes on working.
TEST(OpusEncoder, PacketLargerThanCapacityFailsWithoutOverrun)
{
    // 960 samples give a one-frame packet and 2880 a packet joined from three frames, so both ways
    // of building a packet meet a buffer that is too small.
    for (int samples : {960, 2880}) {
        auto enc = NewEncoder(48000, 2, 960);
        ASSERT_NE(enc, nullptr);
        auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 0, samples);
        for (int cap : {0, 1, 10, 100}) {
            // The buffer is as small as the stated capacity, with the guard right behind it. For 0
            // it consists of the guard alone, yet still gives a valid pointer.
            GuardedBuffer out(static_cast<size_t>(cap));
            int outLen = 123;
            EXPECT_LT(enc->Encode(Bytes(in), ByteLen(in), out.Data(), cap, &outLen), 0) << cap;
            EXPECT_EQ(outLen, 0);
            EXPECT_TRUE(out.Untouched()) << cap;
        }
        GuardedBuffer out(kPacketCap);
        int outLen = 0;
        // Uses the encoder that has just failed four times, with the same input and enough room.
        EXPECT_EQ(enc->Encode(Bytes(in), ByteLen(in), out.Data(), kPacketCap, &outLen), ByteLen(in));
        // Shows that this packet is really larger than 100 bytes, the biggest capacity refused
        // above.
        EXPECT_GT(outLen, 100);
        EXPECT_TRUE(out.GuardIntact());
    }
}

TEST(OpusCodec, CallsBeforeInitFail)
{
    // Taken straight from the factory, because the helpers above would already have called Init.
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(kKovCodecOpus));
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 0, 960);
    GuardedBuffer out(kPacketCap);
    int outLen = 123;
    EXPECT_LT(enc->Encode(Bytes(in), ByteLen(in), out.Data(), kPacketCap, &outLen), 0);
    EXPECT_EQ(outLen, 0);
    // The missing length pointer must be handled on the path without Init too, where there is no
    // encoder state to fall back on.
    EXPECT_LT(enc->Encode(Bytes(in), ByteLen(in), out.Data(), kPacketCap, nullptr), 0);
    const unsigned char packet[] = {0xFC, 0xFF, 0xFE};
    unsigned got = 123;
    EXPECT_LT(dec->Decode(packet, sizeof packet, out.Data(), kPacketCap, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(out.Untouched());
}

// A failed re-Init leaves the object unusable, not half configured.
TEST(OpusCodec, FailedReinitDisablesTheObject)
{
    auto enc = NewEncoder(48000, 2, 960);
    auto dec = NewDecoder(48000, 2);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    // 882 samples are a proper 20 ms at 44.1 kHz; it is the rate that Opus does not support.
    EXPECT_NE(enc->Init(kFmtS16, 2, 44100, 882), 0);
    EXPECT_NE(dec->Init(kFmtS16, 3, 48000), 0);
    auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 0, 960);
    std::vector<char> packet(kPacketCap);
    int outLen = 0;
    EXPECT_LT(enc->Encode(Bytes(in), ByteLen(in), packet.data(), kPacketCap, &outLen), 0);
    // The first encoder is disabled by now, so a second one makes the packet. With a valid packet,
    // the decoder's failure below can only come from its refused Init.
    auto good = NewEncoder(48000, 2, 960);
    ASSERT_EQ(good->Encode(Bytes(in), ByteLen(in), packet.data(), kPacketCap, &outLen), ByteLen(in));
    std::vector<char> pcm(3840);
    unsigned got = 0;
    EXPECT_LT(dec->Decode(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<unsigned>(outLen),
                          pcm.data(), 3840, &got),
              0);
    // And a good Init brings it back.
    ASSERT_EQ(dec->Init(kFmtS16, 2, 48000), 0);
    EXPECT_EQ(dec->Decode(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<unsigned>(outLen),
                          pcm.data(), 3840, &got),
              0);
    EXPECT_EQ(got, 3840u);
}

// Row shared by the encoder and decoder Init tests. The decoder test does not read frameSamples,
// and its table sets it to 0.
struct InitCase {
    int fmt;
    int channels;
    int rate;
    int frameSamples;
    bool ok;
};

class OpusEncoderInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(OpusEncoderInit, AcceptsOnlySupportedFormats)
{
    const InitCase& c = GetParam();
    // Created directly so that the test sees Init's own return code; NewEncoder would turn a
    // failure into a null pointer.
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    ASSERT_NE(enc, nullptr);
    const int rc = enc->Init(c.fmt, c.channels, c.rate, c.frameSamples);
    if (c.ok) {
        EXPECT_EQ(rc, 0);
    } else {
        // Only a value other than 0 is required, not a particular sign or code.
        EXPECT_NE(rc, 0);
    }
}

// Whether a frame size is valid depends on the rate: 960 samples are 20 ms at 48 kHz and 60 ms at
// 16 kHz, both accepted, while 1280 at 16 kHz is 80 ms and refused. The limit for one frame is 60
// ms, so 5760 at 48 kHz fails here although one Encode call may join frames up to 120 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, OpusEncoderInit,
    ::testing::Values(
        // Every frame duration at 48 kHz and at 8 kHz, and the other rates.
        InitCase{1, 2, 48000, 120, true}, InitCase{1, 2, 48000, 240, true}, InitCase{1, 2, 48000, 480, true},
        InitCase{1, 2, 48000, 960, true}, InitCase{1, 2, 48000, 1920, true}, InitCase{1, 2, 48000, 2880, true},
        InitCase{1, 1, 8000, 20, true}, InitCase{1, 1, 8000, 480, true}, InitCase{1, 1, 12000, 240, true},
        InitCase{1, 1, 16000, 320, true}, InitCase{1, 2, 24000, 480, true},
        // Formats other than s16.
        InitCase{0, 2, 48000, 960, false}, InitCase{2, 2, 48000, 960, false}, InitCase{-1, 2, 48000, 960, false},
        // Channels.
        InitCase{1, 0, 48000, 960, false}, InitCase{1, 3, 48000, 960, false}, InitCase{1, -1, 48000, 960, false},
        // Rates.
        InitCase{1, 2, 44100, 882, false}, InitCase{1, 2, 32000, 640, false}, InitCase{1, 2, 0, 960, false},
        InitCase{1, 2, -48000, 960, false}, InitCase{1, 2, 96000, 1920, false},
        // Frame sizes that are no Opus frame duration.
        InitCase{1, 2, 48000, 0, false}, InitCase{1, 2, 48000, -960, false}, InitCase{1, 2, 48000, 961, false},
        InitCase{1, 2, 48000, 1000, false}, InitCase{1, 2, 48000, 60, false}, InitCase{1, 2, 48000, 3840, false},
        InitCase{1, 2, 48000, 5760, false}, InitCase{1, 1, 16000, 960, true}, InitCase{1, 1, 16000, 1280, false}));

class OpusDecoderInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(OpusDecoderInit, AcceptsOnlySupportedFormats)
{
    const InitCase& c = GetParam();
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(kKovCodecOpus));
    ASSERT_NE(dec, nullptr);
    const int rc = dec->Init(c.fmt, c.channels, c.rate);
    if (c.ok) {
        EXPECT_EQ(rc, 0);
    } else {
        EXPECT_NE(rc, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OpusDecoderInit,
                         ::testing::Values(InitCase{1, 2, 48000, 0, true}, InitCase{1, 1, 16000, 0, true},
                                           InitCase{1, 1, 8000, 0, true}, InitCase{1, 2, 12000, 0, true},
                                           InitCase{1, 1, 24000, 0, true}, InitCase{0, 2, 48000, 0, false},
                                           InitCase{2, 2, 48000, 0, false}, InitCase{1, 3, 48000, 0, false},
                                           InitCase{1, 0, 48000, 0, false}, InitCase{1, 2, 44100, 0, false},
                                           InitCase{1, 2, 0, 0, false}));

// One valid 20 ms packet of 48 kHz stereo.
std::vector<unsigned char> OnePacket()
{
    auto enc = NewEncoder(48000, 2, 960);
    auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 0, 960);
    std::vector<char> packet(kPacketCap);
    int len = 0;
    if (enc == nullptr || enc->Encode(Bytes(in), ByteLen(in), packet.data(), kPacketCap, &len) != ByteLen(in)) {
        // An empty vector stands for failure, so callers assert that the packet is not empty
        // before they decode it.
        return {};
    }
    // Cuts the buffer down to the bytes written, so that size() is the packet length to pass to
    // Decode.
    return std::vector<unsigned char>(packet.begin(), packet.begin() + len);
}

TEST(OpusDecoder, PacketsThatDoNotParseFailCleanly)
{
    const std::vector<std::vector<unsigned char>> bad = {
        {0x03, 0x00},                    // code 3 with zero frames
        {0x03, 0x3F},                    // code 3 with 63 frames: over 120 ms
        {0x01, 0xAA},                    // code 1 needs an even payload
        {0x02, 0xFF, 0xFF, 0x01},        // code 2 first frame longer than the packet
        {0xFB, 0x00},                    // code 3 with zero frames, other config
        {0x03, 0x43, 0xFF, 0x10},        // code 3 whose padding runs past the end
        {0x03, 0x82, 0xFF, 0x10, 0x20},  // VBR code 3 lengths past the end
    };
    // One decoder takes all the bad packets in turn and then a good one, so any state damaged by a
    // failed call would show at the end.
    auto dec = NewDecoder(48000, 2);
    ASSERT_NE(dec, nullptr);
    for (const auto& packet : bad) {
        GuardedBuffer out(3840);
        unsigned got = 123;
        EXPECT_LT(dec->Decode(packet.data(), static_cast<unsigned>(packet.size()), out.Data(), 3840, &got), 0);
        EXPECT_EQ(got, 0u);
        // Only the guard is checked here: a failed decode may leave something within the capacity,
        // but nothing beyond it.
        EXPECT_TRUE(out.GuardIntact());
    }
    // The decoder is still fine afterwards.
    auto good = OnePacket();
    ASSERT_FALSE(good.empty());
    std::vector<char> pcm(3840);
    unsigned got = 0;
    EXPECT_EQ(dec->Decode(good.data(), static_cast<unsigned>(good.size()), pcm.data(), 3840, &got), 0);
    EXPECT_EQ(got, 3840u);
}

TEST(OpusDecoder, EmptyOrNullPacketFails)
{
    auto dec = NewDecoder(48000, 2);
    ASSERT_NE(dec, nullptr);
    GuardedBuffer out(3840);
    const unsigned char byte = 0xFC;
    unsigned got = 123;
    // libopus itself takes a missing packet as a lost one and fills in sound for it. This
    // interface must report an error instead.
    EXPECT_LT(dec->Decode(&byte, 0, out.Data(), 3840, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(dec->Decode(nullptr, 10, out.Data(), 3840, &got), 0);
    EXPECT_LT(dec->Decode(&byte, 1, nullptr, 3840, &got), 0);
    EXPECT_LT(dec->Decode(&byte, 1, out.Data(), 3840, nullptr), 0);
    EXPECT_TRUE(out.Untouched());
}

// Random bytes are outside input: whatever they decode to stays inside outCap.
TEST(OpusDecoder, RandomBytesNeverOverrun)
{
    auto dec = NewDecoder(48000, 2);
    ASSERT_NE(dec, nullptr);
    // The fixed seed gives the same packets and capacities in each run, so a failing index can be
    // reproduced.
    std::mt19937 rng(12345);
    std::vector<unsigned char> packet(1600);
    int failures = 0;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 1 to 1600, never 0, which the test above covers.
        const unsigned len = 1 + rng() % packet.size();
        for (unsigned j = 0; j < len; ++j) {
            packet[j] = static_cast<unsigned char>(rng());
        }
        // Every third packet gets room for a normal 20 ms stereo frame; the others get 1 to 8000
        // bytes, including odd sizes and sizes too small for a single sample frame.
        const unsigned cap = (i % 3 == 0) ? 3840u : 1u + rng() % 8000u;
        GuardedBuffer out(cap);
        unsigned got = 123;
        const int rc = dec->Decode(packet.data(), len, out.Data(), cap, &got);
        if (rc < 0) {
            ++failures;
            EXPECT_EQ(got, 0u);
        } else {
            EXPECT_LE(got, cap);
        }
        ASSERT_TRUE(out.GuardIntact()) << "packet " << i;
    }
    // Makes sure the error branch above was taken at least once.
    EXPECT_GT(failures, 0);
}

TEST(OpusDecoder, OutputCapacityTooSmallFailsWithoutOverrun)
{
    auto packet = OnePacket();
    ASSERT_FALSE(packet.empty());
    auto dec = NewDecoder(48000, 2);
    ASSERT_NE(dec, nullptr);
    // 3 bytes are just short of one stereo sample frame, 4 are exactly one, and 3839 is one byte
    // less than the 3840 this packet needs.
    for (unsigned cap : {0u, 1u, 3u, 4u, 1000u, 3839u}) {
        GuardedBuffer out(cap);
        unsigned got = 123;
        EXPECT_LT(dec->Decode(packet.data(), static_cast<unsigned>(packet.size()), out.Data(), cap, &got), 0) << cap;
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(out.GuardIntact()) << cap;
    }
    // Exactly enough, and far more than one packet can hold (capped at 120 ms).
    for (unsigned cap : {3840u, 3841u, 2097152u}) {
        // The result must follow the packet and not the capacity: 3840 bytes come back even with
        // an odd size or 2 MB of room.
        std::vector<char> out(cap);
        unsigned got = 0;
        EXPECT_EQ(dec->Decode(packet.data(), static_cast<unsigned>(packet.size()), out.data(), cap, &got), 0) << cap;
        EXPECT_EQ(got, 3840u);
    }
}

// An odd output address takes the copying path; the bytes are the same.
TEST(OpusDecoder, UnalignedOutputGivesTheSameBytes)
{
    auto enc = NewEncoder(48000, 2, 960);
    // Two decoders are needed because decoding advances their state; one decoder given each packet
    // twice would produce different samples the second time.
    auto aligned = NewDecoder(48000, 2);
    auto unaligned = NewDecoder(48000, 2);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(aligned, nullptr);
    ASSERT_NE(unaligned, nullptr);
    std::vector<char> packet(kPacketCap);
    std::vector<char> a(3840 + 2);
    // One byte more than the output, so that a start shifted by one still ends exactly at the
    // guard.
    GuardedBuffer b(3840 + 1);
    // Several packets in a row, so that differences in the state carried from one to the next
    // would also show.
    for (int k = 0; k < 5; ++k) {
        auto in = kovtest::Sine(48000, 2, 1000.0, kAmplitude, 960L * k, 960);
        int len = 0;
        ASSERT_EQ(enc->Encode(Bytes(in), ByteLen(in), packet.data(), kPacketCap, &len), ByteLen(in));
        const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
        unsigned gotA = 0;
        unsigned gotB = 0;
        // Moves to an even address: adds 0 if the buffer starts on one, 1 if not. The two spare
        // bytes leave room for that.
        char* alignedOut = a.data() + (reinterpret_cast<std::uintptr_t>(a.data()) % 2);
        // Moves to an odd address: an even start gives 1 - 0 = 1, an odd start 1 - 1 = 0.
        char* oddOut = b.Data() + 1 - (reinterpret_cast<std::uintptr_t>(b.Data()) % 2);
        ASSERT_EQ(aligned->Decode(p, static_cast<unsigned>(len), alignedOut, 3840, &gotA), 0);
        ASSERT_EQ(unaligned->Decode(p, static_cast<unsigned>(len), oddOut, 3840, &gotB), 0);
        ASSERT_EQ(gotA, 3840u);
        ASSERT_EQ(gotB, 3840u);
        EXPECT_EQ(std::memcmp(alignedOut, oddOut, 3840), 0);
        EXPECT_TRUE(b.GuardIntact());
    }
}

// Silence, full-scale square waves and noise all encode into decodable packets.
TEST(OpusEncoder, ExtremeSignalsEncodeIntoValidPackets)
{
    auto enc = NewEncoder(48000, 2, 960);
    auto dec = NewDecoder(48000, 2);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    std::mt19937 rng(7);
    // 2880 stereo frames are 60 ms, so each signal goes through three joined frames. Decoded they
    // need 2880 * 4 = 11520 bytes.
    std::vector<int16_t> in(2880 * 2);
    std::vector<char> packet(kPacketCap);
    std::vector<char> pcm(2880 * 4);
    // The encoder and decoder are kept across the three signals, so the jumps from silence to
    // square wave to noise are tested as well.
    for (int kind = 0; kind < 3; ++kind) {
        for (size_t i = 0; i < in.size(); ++i) {
            // i counts interleaved values, so 48 of them are 24 stereo frames or 0.5 ms. The
            // square wave therefore flips between the two extremes of the 16-bit range at 1 kHz,
            // alike on both channels.
            in[i] = kind == 0   ? 0
                    : kind == 1 ? static_cast<int16_t>((i / 48) % 2 ? 32767 : -32768)
                                : static_cast<int16_t>(rng());
        }
        int len = 0;
        // Even 60 ms of full-scale noise has to fit into the usual packet buffer of 5120 bytes.
        ASSERT_EQ(enc->Encode(Bytes(in), ByteLen(in), packet.data(), kPacketCap, &len), ByteLen(in)) << kind;
        unsigned got = 0;
        ASSERT_EQ(dec->Decode(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<unsigned>(len),
                              pcm.data(), static_cast<unsigned>(pcm.size()), &got),
                  0)
            << kind;
        EXPECT_EQ(got, static_cast<unsigned>(ByteLen(in)));
    }
}

}  // namespace

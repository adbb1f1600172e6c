// PCM pass-through codec (codec 0): bytes in are bytes out.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "KovAudioCodec.h"
#include "KovCodecTestSignal.h"

namespace {

using kovtest::GuardedBuffer;

// Checks the PCM codec through the encoder and decoder that the factory hands out. Each test
// builds a fresh pair, and both halves need their own Init before they convert anything. Encode
// returns the byte count and also stores it through a pointer, while Decode returns 0 and reports
// its count only through the pointer. A refused call returns a negative value, and output lengths
// are preset to 123 where a test must prove that they were reset.
struct PcmPair {
    std::unique_ptr<AudioEncoder> enc{KovAudioCodecFactory::CreateEncoder(kKovCodecPcm)};
    std::unique_ptr<AudioDecoder> dec{KovAudioCodecFactory::CreateDecoder(kKovCodecPcm)};
};

TEST(PcmCodec, RoundTripIsByteExact)
{
    PcmPair p;
    ASSERT_NE(p.enc, nullptr);
    ASSERT_NE(p.dec, nullptr);
    ASSERT_EQ(p.enc->Init(1, 2, 48000, 960), 0);
    ASSERT_EQ(p.dec->Init(1, 2, 48000), 0);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    // 1 and 3839 do not divide evenly over two channels, so lengths need not be whole sample
    // frames. 5120 fills the packet buffer exactly.
    for (int len : {1, 2, 3839, 3840, 5120}) {
        std::vector<char> in(static_cast<size_t>(len));
        for (char& b : in) {
            b = static_cast<char>(rng());
        }
        GuardedBuffer packet(5120);
        int packetLen = 0;
        ASSERT_EQ(p.enc->Encode(in.data(), len, packet.Data(), 5120, &packetLen), len);
        ASSERT_EQ(packetLen, len);
        EXPECT_EQ(std::memcmp(packet.Data(), in.data(), in.size()), 0);
        EXPECT_TRUE(packet.GuardIntact());
        // Sized to exactly len, so decoding must succeed with no spare room.
        GuardedBuffer pcm(static_cast<size_t>(len));
        unsigned got = 0;
        ASSERT_EQ(p.dec->Decode(reinterpret_cast<const unsigned char*>(packet.Data()), static_cast<unsigned>(len),
                                pcm.Data(), static_cast<unsigned>(len), &got),
                  0);
        ASSERT_EQ(got, static_cast<unsigned>(len));
        EXPECT_EQ(std::memcmp(pcm.Data(), in.data(), in.size()), 0);
        EXPECT_TRUE(pcm.GuardIntact());
    }
}

TEST(PcmCodec, EmptyInputIsAnEmptyPacket)
{
    PcmPair p;
    ASSERT_EQ(p.enc->Init(1, 2, 48000, 960), 0);
    ASSERT_EQ(p.dec->Init(1, 2, 48000), 0);
    int packetLen = 123;
    // Null buffers are accepted here because the length is 0; with length 10 the same null input
    // is refused in the next test.
    EXPECT_EQ(p.enc->Encode(nullptr, 0, nullptr, 0, &packetLen), 0);
    EXPECT_EQ(packetLen, 0);
    unsigned got = 123;
    EXPECT_EQ(p.dec->Decode(nullptr, 0, nullptr, 0, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST(PcmCodec, InputLargerThanCapacityFailsWithoutOverrun)
{
    PcmPair p;
    ASSERT_EQ(p.enc->Init(1, 2, 48000, 960), 0);
    ASSERT_EQ(p.dec->Init(1, 2, 48000), 0);
    std::vector<char> in(100, 'x');
    // One byte short of the 100 byte input, the smallest shortfall that must be refused.
    GuardedBuffer out(99);
    int packetLen = 123;
    EXPECT_LT(p.enc->Encode(in.data(), 100, out.Data(), 99, &packetLen), 0);
    EXPECT_EQ(packetLen, 0);
    unsigned got = 123;
    EXPECT_LT(p.dec->Decode(reinterpret_cast<const unsigned char*>(in.data()), 100, out.Data(), 99, &got), 0);
    EXPECT_EQ(got, 0u);
    // A refusal may not leave a partial copy of the first 99 bytes.
    EXPECT_TRUE(out.Untouched());
    EXPECT_LT(p.enc->Encode(in.data(), -1, out.Data(), 99, &packetLen), 0);
    EXPECT_LT(p.enc->Encode(nullptr, 10, out.Data(), 99, &packetLen), 0);
    EXPECT_LT(p.dec->Decode(nullptr, 10, out.Data(), 99, &got), 0);
    // Without a place for the length the call must fail, even though 10 bytes would fit in 99.
    EXPECT_LT(p.enc->Encode(in.data(), 10, out.Data(), 99, nullptr), 0);
    EXPECT_LT(p.dec->Decode(reinterpret_cast<const unsigned char*>(in.data()), 10, out.Data(), 99, nullptr), 0);
    EXPECT_TRUE(out.Untouched());
}

TEST(PcmCodec, CallsBeforeInitFail)
{
    PcmPair p;
    std::vector<char> in(8, 'x');
    // 8 bytes fit easily into 64, so only the missing Init can explain the failures below.
    GuardedBuffer out(64);
    int packetLen = 123;
    EXPECT_LT(p.enc->Encode(in.data(), 8, out.Data(), 64, &packetLen), 0);
    EXPECT_EQ(packetLen, 0);
    unsigned got = 123;
    EXPECT_LT(p.dec->Decode(reinterpret_cast<const unsigned char*>(in.data()), 8, out.Data(), 64, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(out.Untouched());
}

struct PcmInitCase {
    int fmt;
    int channels;
    int rate;
    bool ok;
};

class PcmCodecInit : public ::testing::TestWithParam<PcmInitCase> {};

TEST_P(PcmCodecInit, AcceptsFormatsZeroToTwoAndPositiveShapes)
{
    const PcmInitCase& c = GetParam();
    PcmPair p;
    const int encRc = p.enc->Init(c.fmt, c.channels, c.rate, 960);
    const int decRc = p.dec->Init(c.fmt, c.channels, c.rate);
    // Compares success only, so any nonzero code counts as a refusal.
    EXPECT_EQ(encRc == 0, c.ok);
    EXPECT_EQ(decRc == 0, c.ok);
    std::vector<char> in(8, 'x');
    std::vector<char> out(8);
    int packetLen = 0;
    // After a refused Init, Encode must return exactly -1, not just some negative value.
    EXPECT_EQ(p.enc->Encode(in.data(), 8, out.data(), 8, &packetLen), c.ok ? 8 : -1);
}

// Each refused row has a single bad value, such as format 3 or rate 0, so a failing row points at
// one check.
INSTANTIATE_TEST_SUITE_P(Table, PcmCodecInit,
                         ::testing::Values(PcmInitCase{0, 2, 48000, true}, PcmInitCase{1, 1, 16000, true},
                                           PcmInitCase{2, 8, 44100, true}, PcmInitCase{3, 2, 48000, false},
                                           PcmInitCase{-1, 2, 48000, false}, PcmInitCase{1, 0, 48000, false},
                                           PcmInitCase{1, 2, 0, false}, PcmInitCase{1, 2, -1, false}));

}  // namespace

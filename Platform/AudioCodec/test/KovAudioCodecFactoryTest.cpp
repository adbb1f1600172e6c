// The codec factory: which numbers it knows and its fault injection.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "KovAudioCodec.h"

namespace {

// The failure counts outlive a test, so each test ends by clearing them; a leftover count would
// make a creation in a later test return null.
class CodecFactory : public ::testing::Test {
protected:
    void TearDown() override { KovAudioCodecFailNextCreates(0, 0); }
};

TEST_F(CodecFactory, KnowsPcmAndOpusOnly)
{
    for (int codec : {kKovCodecPcm, kKovCodecOpus}) {
        std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(codec));
        std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(codec));
        EXPECT_NE(enc, nullptr) << codec;
        EXPECT_NE(dec, nullptr) << codec;
    }
    // A negative number and the largest int are included, so a table lookup without a range check
    // would show up here.
    for (int codec : {-1, 2, 3, 255, 0x7fffffff}) {
        EXPECT_EQ(KovAudioCodecFactory::CreateEncoder(codec), nullptr) << codec;
        EXPECT_EQ(KovAudioCodecFactory::CreateDecoder(codec), nullptr) << codec;
    }
}

TEST_F(CodecFactory, InjectedFailuresHitTheNextCreationsOnly)
{
    // Two encoder failures and one decoder failure, counted apart. The decoder creation between
    // the two encoder ones leaves the encoder count alone, and the codec does not matter: the Opus
    // and the PCM encoder use up one each. The third encoder and the second decoder then succeed.
    KovAudioCodecFailNextCreates(2, 1);
    EXPECT_EQ(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus), nullptr);
    EXPECT_EQ(KovAudioCodecFactory::CreateDecoder(kKovCodecPcm), nullptr);
    EXPECT_EQ(KovAudioCodecFactory::CreateEncoder(kKovCodecPcm), nullptr);
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(kKovCodecOpus));
    EXPECT_NE(enc, nullptr);
    EXPECT_NE(dec, nullptr);
}

// An unknown codec number is refused on its own and uses up no injected failure.
TEST_F(CodecFactory, UnknownCodecDoesNotConsumeAnInjectedFailure)
{
    // Codec 7 gives null with or without an injected failure, so the proof lies in the two calls
    // after it: the first known codec still meets the failure, and the next one succeeds.
    KovAudioCodecFailNextCreates(1, 0);
    EXPECT_EQ(KovAudioCodecFactory::CreateEncoder(7), nullptr);
    EXPECT_EQ(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus), nullptr);
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    EXPECT_NE(enc, nullptr);
}

TEST_F(CodecFactory, ResetAndNegativeCountsInjectNothing)
{
    // The second call replaces the counts. If it added to them, 5 - 3 would leave two encoder
    // failures and five decoder failures, and both creations below would return null. A negative
    // count acts as zero.
    KovAudioCodecFailNextCreates(5, 5);
    KovAudioCodecFailNextCreates(-3, 0);
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(kKovCodecOpus));
    EXPECT_NE(enc, nullptr);
    EXPECT_NE(dec, nullptr);
}

// Creations from several threads share the injected count exactly.
TEST_F(CodecFactory, InjectedFailuresAreCountedExactlyAcrossThreads)
{
    // 4 * 200 = 800 creations of each kind far exceed the 150 failures, so both counts run out
    // while threads compete for them. Exactly 150 nulls means no failure was lost or handed out
    // twice.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    constexpr int kInjected = 150;
    KovAudioCodecFailNextCreates(kInjected, kInjected);
    std::atomic<int> nullEncoders{0};
    std::atomic<int> nullDecoders{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(kKovCodecPcm));
                std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(kKovCodecPcm));
                nullEncoders += enc == nullptr ? 1 : 0;
                nullDecoders += dec == nullptr ? 1 : 0;
            }
        });
    }
    // The totals are final only once every thread has ended.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(nullEncoders.load(), kInjected);
    EXPECT_EQ(nullDecoders.load(), kInjected);
}

}  // namespace

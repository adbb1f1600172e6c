/*
 * Checks how the text of control messages becomes audio formats. KovHostFlatJson reads a single
 * flat object of 32-bit integers; the format functions then pick their members out of it, and
 * KovHostFormatUsable decides separately whether the values can be worked with. Text that parses
 * may therefore still hold no format, and a complete format may still be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KovHostCommand.h"

namespace {

// Passes the length without the terminating zero, so the parser must stop at the given size.
bool Parse(const std::string& text, KovHostFlatJson* json)
{
    return json->Parse(text.c_str(), text.size());
}

TEST(KovHostCommand, DefaultConfigurationGivesBothFormats)
{
    const std::string text =
        "{\"playChannels\":2,\"playCodec\":1,\"playFormat\":1,\"playSamTimes\":20,\"playSamples\":48000,"
        "\"recordChannels\":2,\"recordCodec\":1,\"recordFormat\":1,\"recordSamTimes\":20,\"recordSamples\":48000}";
    KovHostFlatJson json;
    ASSERT_TRUE(Parse(text, &json));
    EXPECT_EQ(10, json.Count());
    KovHostAudioFormat play;
    KovHostAudioFormat record;
    ASSERT_TRUE(KovHostFormatsFromConfig(json, &play, &record));
    EXPECT_EQ(2, play.channels);
    EXPECT_EQ(1, play.codec);
    EXPECT_EQ(48000, play.sampleRate);
    // Derived, as the configuration holds no sample count: 48000 Hz * 20 ms / 1000 = 960 frames.
    // With 2 channels of 2 bytes that makes packets of 3840 bytes.
    EXPECT_EQ(960, play.sampleNum);
    EXPECT_EQ(3840, play.PacketBytes());
    EXPECT_EQ(960, record.sampleNum);
    EXPECT_TRUE(KovHostFormatUsable(play));
}

TEST(KovHostCommand, StartCommandGivesItsFormat)
{
    KovHostFlatJson json;
    ASSERT_TRUE(Parse("{\"channels\":1,\"codec\":0,\"sampleFmt\":1,\"sampleNum\":160,\"sampleRate\":16000,"
                      "\"version\":-24159}",
                      &json));
    KovHostAudioFormat f;
    ASSERT_TRUE(KovHostFormatFromCommand(json, &f));
    EXPECT_EQ(1, f.channels);
    EXPECT_EQ(0, f.codec);
    EXPECT_EQ(16000, f.sampleRate);
    EXPECT_EQ(160, f.sampleNum);
    // 160 frames * 1 channel * 2 bytes.
    EXPECT_EQ(320, f.PacketBytes());
}

TEST(KovHostCommand, StopCommandHasOnlyTheVersion)
{
    KovHostFlatJson json;
    ASSERT_TRUE(Parse("{\"version\":-24159}", &json));
    int32_t v = 0;
    ASSERT_TRUE(json.Get("version", &v));
    EXPECT_EQ(-24159, v);
    KovHostAudioFormat f;
    EXPECT_FALSE(KovHostFormatFromCommand(json, &f));
}

TEST(KovHostCommand, TextEndsAtTheTerminatingZero)
{
    // As carried in a payload: the text, its zero, then zero padding.
    char payload[64] = {};
    std::strcpy(payload, "{\"version\":-24159}");
    KovHostFlatJson json;
    // The size given is the whole 64-byte buffer, yet the padding after the first zero must not
    // count as trailing text.
    EXPECT_TRUE(json.Parse(payload, sizeof payload));
    EXPECT_EQ(1, json.Count());
}

TEST(KovHostCommand, MalformedTextIsRefused)
{
    // Some of these are valid JSON but outside the accepted subset: string values, fractions,
    // numbers one past either end of int32_t, escaped or overlong names, and a top-level array.
    const char* bad[] = {
        "",
        "{",
        "{\"a\":}",
        "{\"a\":1,}",
        "{\"a\":1 \"b\":2}",
        "{\"a\":\"x\"}",
        "{\"a\":1.5}",
        "{\"a\":2147483648}",
        "{\"a\":-2147483649}",
        "{\"a\":1}x",
        "{\"k\\\"\":1}",
        "{\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\":1}",
        "[1]",
    };
    for (const char* text : bad) {
        KovHostFlatJson json;
        EXPECT_FALSE(json.Parse(text, std::strlen(text))) << text;
        // A failure leaves nothing behind, even where a member had been read in full before the
        // error, as in {"a":1}x.
        EXPECT_EQ(0, json.Count());
    }
}

TEST(KovHostCommand, LimitsAndExtremesAreExact)
{
    KovHostFlatJson json;
    ASSERT_TRUE(Parse(" { \"lo\" : -2147483648 , \"hi\":2147483647 } ", &json));
    int32_t lo = 0;
    int32_t hi = 0;
    ASSERT_TRUE(json.Get("lo", &lo));
    ASSERT_TRUE(json.Get("hi", &hi));
    EXPECT_EQ(INT32_MIN, lo);
    EXPECT_EQ(INT32_MAX, hi);
    EXPECT_FALSE(json.Get("missing", &lo));

    // One member more than the limit. The names k0, k1 and so on all differ, so it is the count
    // that is refused and not a duplicate.
    std::string many = "{";
    for (int i = 0; i < KovHostFlatJson::kMaxMembers + 1; ++i) {
        many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    }
    many += "}";
    EXPECT_FALSE(Parse(many, &json));
}

TEST(KovHostCommand, UnusableFormatsAreRecognised)
{
    KovHostAudioFormat f{1, 1, 2, 48000, 960};
    EXPECT_TRUE(KovHostFormatUsable(f));
    // Each case starts again from the good format, so that a single wrong field has to be enough
    // for refusal.
    KovHostAudioFormat bad = f;
    bad.channels = 3;
    EXPECT_FALSE(KovHostFormatUsable(bad));
    bad = f;
    bad.sampleFmt = 2;
    EXPECT_FALSE(KovHostFormatUsable(bad));
    bad = f;
    bad.sampleRate = 44100;
    EXPECT_FALSE(KovHostFormatUsable(bad));
    bad = f;
    bad.sampleNum = 0;
    EXPECT_FALSE(KovHostFormatUsable(bad));
}

}  // namespace

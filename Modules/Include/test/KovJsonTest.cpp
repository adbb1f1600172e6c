/*
 * Renders small objects through KovJson::Writer and compares the whole text, so member order,
 * separators and number forms are all fixed. Values become text on assignment, and the order comes
 * from the map.
 */
#include <gtest/gtest.h>

#include <climits>

#include "KovJson.h"

namespace {

std::string Render(const KovJson::Value& v)
{
    return KovJson::Writer().ToString(v);
}

TEST(KovJson, RendersMembersInByteOrderWithoutSpaces)
{
    KovJson::Value v;
    v["version"] = -24159;
    v["codec"] = 1;
    v["channels"] = 2;
    EXPECT_EQ(Render(v), "{\"channels\":2,\"codec\":1,\"version\":-24159}");
    EXPECT_EQ(Render(v).size(), 41u);
}

TEST(KovJson, EmptyAndSingleMember)
{
    KovJson::Value empty;
    // The writer drops its last character only when something follows the opening brace; otherwise
    // an empty object would lose that brace.
    EXPECT_EQ(Render(empty), "{}");
    KovJson::Value one;
    one["version"] = -24159;
    EXPECT_EQ(Render(one), "{\"version\":-24159}");
}

TEST(KovJson, ByteWiseKeyOrder)
{
    KovJson::Value v;
    v["playSamples"] = 1;
    v["playSamTimes"] = 2;
    v["b"] = 3;
    v["Z"] = 4;
    v["ab"] = 5;
    v["a"] = 6;
    v["\xC3\xA9"] = 7;  // a byte above 0x7F sorts after every ASCII key
    // playSamTimes comes before playSamples because they first differ at T (0x54) against p
    // (0x70); a, as a prefix, precedes ab.
    EXPECT_EQ(Render(v), "{\"Z\":4,\"a\":6,\"ab\":5,\"b\":3,\"playSamTimes\":2,\"playSamples\":1,\"\xC3\xA9\":7}");
}

TEST(KovJson, IntegerForms)
{
    struct Case {
        int value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        KovJson::Value v;
        v["k"] = c.value;
        EXPECT_EQ(Render(v), std::string("{\"k\":") + c.text + "}") << c.value;
    }
}

TEST(KovJson, ReassignKeepsOneMemberAndRenderingIsRepeatable)
{
    KovJson::Value v;
    v["k"] = 1;
    v["k"] = 2;
    EXPECT_EQ(v.Members().size(), 1u);
    EXPECT_EQ(Render(v), "{\"k\":2}");
    EXPECT_EQ(Render(v), Render(v));
}

}  // namespace

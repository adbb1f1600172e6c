// Object names built from outside names stay inside [A-Za-z0-9_-], bounded,
// and distinct names stay distinct.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "KovWaveName.h"

namespace {

bool IsSafePart(const std::string& part)
{
    if (part.empty() || part.size() > kKovWavePartMax) {
        return false;
    }
    for (unsigned char c : part) {
        if (!std::isalnum(c) && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

struct KeptCase {
    const char* name;
};

void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class KovWaveNameKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KovWaveNameKept, PlainNamesAreKept)
{
    std::string part;
    ASSERT_TRUE(KovWaveSanitise(GetParam().name, &part));
    EXPECT_EQ(GetParam().name, part);
}

INSTANTIATE_TEST_SUITE_P(Plain, KovWaveNameKept,
                         ::testing::Values(KeptCase{"MixerPlayDevice"}, KeptCase{"MixerRecordDevice"},
                                           KeptCase{"kovwave"}, KeptCase{"a"}, KeptCase{"A-z_09"},
                                           KeptCase{
                                               "x234567890123456789012345678901234567890123456789012345678901234"}));

TEST(KovWaveName, HostileNamesBecomeSafeAndDistinct)
{
    const std::string names[] = {"../../etc/passwd",
                                 "/",
                                 ".",
                                 "..",
                                 "a/b",
                                 "a.b",
                                 "a b",
                                 "a_b-",
                                 "\x01\xff",
                                 std::string(65, 'x'),
                                 std::string(200, 'x'),
                                 std::string(200, 'x') + "/",
                                 "x/../../../../dev/shm/other"};
    std::set<std::string> parts;
    for (const std::string& n : names) {
        std::string part;
        ASSERT_TRUE(KovWaveSanitise(n.c_str(), &part)) << n;
        EXPECT_TRUE(IsSafePart(part)) << part;
        parts.insert(part);
    }
    EXPECT_EQ(sizeof names / sizeof names[0], parts.size());

    std::string slash;
    std::string underscore;
    ASSERT_TRUE(KovWaveSanitise("a/b", &slash));
    ASSERT_TRUE(KovWaveSanitise("a_b", &underscore));
    EXPECT_NE(slash, underscore);
    EXPECT_EQ(0u, slash.find("a_b-"));  // readable prefix, then the hash
}

TEST(KovWaveName, ReadsAtMost256Bytes)
{
    std::array<char, 300> longer;
    longer.fill('N');
    longer[299] = '\0';
    std::array<char, 256> exact;
    exact.fill('N');  // no zero byte at all
    std::string a;
    std::string b;
    ASSERT_TRUE(KovWaveSanitise(longer.data(), &a));
    ASSERT_TRUE(KovWaveSanitise(exact.data(), &b));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(IsSafePart(a));
}

TEST(KovWaveName, EmptyOrNullIsRefused)
{
    std::string part = "unchanged";
    EXPECT_FALSE(KovWaveSanitise(nullptr, &part));
    EXPECT_FALSE(KovWaveSanitise("", &part));
    EXPECT_EQ("unchanged", part);
}

TEST(KovWaveName, ObjectNamesHaveOneLeadingSlash)
{
    EXPECT_EQ("/kovwave.7", KovWaveSessionObject("kovwave", 7));
    EXPECT_EQ("/kovwave.-3.MixerPlayDevice", KovWaveRingObject("kovwave", -3, "MixerPlayDevice"));
    std::string part;
    ASSERT_TRUE(KovWaveSanitise("../x", &part));
    const std::string object = KovWaveRingObject("kovwave", 1, part);
    EXPECT_EQ(std::string::npos, object.find('/', 1));
    EXPECT_EQ(std::string::npos, object.find(".."));
}

}  // namespace

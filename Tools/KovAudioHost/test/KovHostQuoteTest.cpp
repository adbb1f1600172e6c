/*
 * Checks that arguments are quoted for a shell only where needed, and that a command line is the
 * quoted arguments joined by single blanks.
 */
#include <gtest/gtest.h>

#include <string>

#include "KovHostQuote.h"

namespace {

// A single quote cannot stand inside single quotes, so it closes them, follows as \' and opens
// them again.
TEST(KovHostQuote, ArgumentsAsAShellTakesThemBack)
{
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"--sessions=4", "--sessions=4"},
        {"/tmp/out_1/a.wav", "/tmp/out_1/a.wav"},
        {"a,b:c+d@e%f", "a,b:c+d@e%f"},
        {"", "''"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a\nb", "'a\nb'"},
        {"\xc3\xa9", "'\xc3\xa9'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.quoted, KovHostShellQuote(c.argument)) << c.argument;
    }
}

// A null argument becomes '' and keeps its place.
TEST(KovHostQuote, CommandLineJoinsQuotedArguments)
{
    const char* const argv[] = {"kov-audio-host", "--out", "my dir", nullptr, "x"};
    EXPECT_EQ("kov-audio-host --out 'my dir' '' x", KovHostCommandLine(5, argv));
    EXPECT_EQ("", KovHostCommandLine(0, argv));
}

}  // namespace

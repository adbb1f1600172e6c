// The progress line: shown at the start of every phase, then at its pace;
// on a terminal one line rewritten in place, otherwise lines added.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KovHostProgress.h"
#include "KovTestScratch.h"

namespace {

// A scratch file of this test.
struct Scratch : KovTestScratch {
    Scratch() : KovTestScratch("kov_progress_") {}
};

// What was written to f so far.
std::string Text(FILE* f)
{
    std::fflush(f);
    const long size = std::ftell(f);
    std::string text(static_cast<size_t>(size), '\0');
    std::rewind(f);
    EXPECT_EQ(text.size(), std::fread(&text[0], 1, text.size(), f));
    std::fseek(f, 0, SEEK_END);
    return text;
}

TEST(KovHostProgress, EveryPhaseShowsAtOnceThenAtItsPace)
{
    Scratch out;
    ASSERT_NE(nullptr, out.file);
    {
        KovHostProgress progress(out.file, false);
        progress.Begin();
        progress.Tick([](double) { return std::string("  loading: 0 of 2 session(s)"); });
        // Within the pace (a line every 5 s): nothing more.
        progress.Tick([](double) { return std::string("  loading: 1 of 2 session(s)"); });
        progress.End();
        progress.Begin();
        progress.Tick([](double) { return std::string("  connecting: 0 of 2 session(s)"); });
        progress.End();
    }
    EXPECT_EQ("  loading: 0 of 2 session(s)\n  connecting: 0 of 2 session(s)\n", Text(out.file));
}

TEST(KovHostProgress, OnATerminalOneLineIsRewrittenAndEnded)
{
    Scratch out;
    ASSERT_NE(nullptr, out.file);
    {
        KovHostProgress progress(out.file, true);
        progress.Begin();
        progress.Tick([](double) { return std::string("  stopping: 10 of 10"); });
        progress.End();
        progress.Begin();
        progress.Tick([](double) { return std::string("  a longer line than that"); });
        progress.End();
        progress.Begin();
        progress.End();  // nothing shown: no line to end
    }
    EXPECT_EQ("\r  stopping: 10 of 10\n\r  a longer line than that\n", Text(out.file));
}

TEST(KovHostProgress, OnATerminalBlanksCoverWhatALongerLineLeft)
{
    Scratch out;
    ASSERT_NE(nullptr, out.file);
    {
        KovHostProgress progress(out.file, true);
        progress.Begin();
        progress.Tick([](double) { return std::string("  12345678"); });
        // A new phase's first Tick is due at once, on the same line.
        progress.Begin();
        progress.Tick([](double) { return std::string("  1234"); });
    }
    EXPECT_EQ("\r  12345678\r  1234    \n", Text(out.file));
}

}  // namespace

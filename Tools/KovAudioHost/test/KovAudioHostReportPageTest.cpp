// Renders the simulator's report.html in a headless browser: the page must
// stand on its own (no network, no script) and show the verdict, the table
// and one section per session with all its plots, also for a session whose
// playback was not taken against the reference. A screenshot of it is kept
// beside the report for a look by eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KovTestProcess.h"

namespace {

// The browser's command, or empty when none is installed.
std::string FindBrowser()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const std::string probe = std::string("command -v ") + name + " > /dev/null 2>&1";
        if (KovTestRunProcess(probe) == 0) {
            return name;
        }
    }
    return std::string();
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// Without a browser the test is skipped (KOV_NO_BROWSER set) or fails.
void NoBrowser()
{
    if (std::getenv("KOV_NO_BROWSER") != nullptr) {
        GTEST_SKIP() << "no chromium, and KOV_NO_BROWSER is set";
    }
    FAIL() << "chromium is not installed (scripts/install-deps.sh installs it; KOV_NO_BROWSER=1 skips this test)";
}

// The browser's command line for pages in dir.
std::string BrowserCommand(const std::string& browser, const std::filesystem::path& dir)
{
    return "timeout 120 " + browser + " --headless --no-sandbox --disable-gpu --hide-scrollbars " +
           "--user-data-dir=" + KovTestQuote((dir / "browser-profile").string());
}

TEST(KovAudioHostReportPage, RendersTheVerdictAndOneSectionOfPlotsPerSession)
{
    const std::string browser = FindBrowser();
    if (browser.empty()) {
        NoBrowser();
        return;
    }
    const std::filesystem::path dir = std::filesystem::path(KOV_REPORT_PAGE_DIR) / KOV_REPORT_PAGE_NAME;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string run = KovTestQuote(KOV_HOST_EXE) + " --plugin " + KovTestQuote(KOV_PLUGIN_PATH) +
                            " --sessions 3 --seconds 2 --check-every 2 --out " + KovTestQuote(dir.string()) + " > " +
                            KovTestQuote((dir / "output.txt").string()) + " 2>&1";
    const int rc = KovTestRunProcess(run);
    ASSERT_TRUE(rc == 0 || rc == 1) << ReadAll(dir / "output.txt");
    const std::filesystem::path page = dir / "report.html";
    ASSERT_TRUE(std::filesystem::exists(page));
    const std::string source = ReadAll(page);
    // Self-contained: nothing is fetched and nothing runs.
    EXPECT_EQ(0u, Count(source, "<script"));
    EXPECT_EQ(0u, Count(source, "src=\""));
    EXPECT_EQ(0u, Count(source, "<link"));

    const std::string url = "file://" + std::filesystem::absolute(page).string();
    const std::string common = BrowserCommand(browser, dir);
    const std::filesystem::path dom = dir / "dom.html";
    ASSERT_EQ(0, KovTestRunProcess(common + " --dump-dom " + KovTestQuote(url) + " > " + KovTestQuote(dom.string()) +
                                   " 2> /dev/null"));
    const std::string text = ReadAll(dom);
    ASSERT_NE(std::string::npos, text.find("id=\"verdict\"")) << text.substr(0, 400);
    EXPECT_EQ(1u, Count(text, "<table id=\"sessions\">"));
    ASSERT_EQ(3u, Count(text, "<section class=\"session\""));
    for (int s = 1; s <= 3; ++s) {
        const size_t from = text.find("id=\"session-" + std::to_string(s) + "\"");
        ASSERT_NE(std::string::npos, from) << s;
        const size_t to = std::min(text.find("</section>", from), text.size());
        const std::string section = text.substr(from, to - from);
        for (const char* plot : {"excerpt-play", "excerpt-record", "spectrum-play", "spectrum-record",
                                 "latency-histogram", "packet-intervals"}) {
            EXPECT_EQ(1u, Count(section, std::string("<figure class=\"plot ") + plot + "\"")) << s << " " << plot;
        }
        EXPECT_EQ(6u, Count(section, "<svg")) << s;
        // Session 2's playback is measured but not taken against the reference (--check-every 2).
        const char* said = s == 2 ? "not compared (this run takes only some sessions against the reference)"
                                  : "equal to the reference";
        EXPECT_NE(std::string::npos, section.find("<p>playback: ")) << s;
        EXPECT_NE(std::string::npos, section.find(said)) << s;
        EXPECT_EQ(s == 2 ? 0u : 1u, Count(section, "played (blue, dashed) against heard by the client (red)")) << s;
        // Both excerpts and both spectra drew their two lines, the intervals one; session 2's
        // playback has no original to draw beside what was heard.
        EXPECT_EQ(s == 2 ? 2u : 4u, Count(section, "<polyline class=\"ref\"")) << s;
        EXPECT_EQ(5u, Count(section, "<polyline class=\"test\"")) << s;
        EXPECT_GT(Count(section, "<rect class=\"bar\""), 0u) << s;
        // Every axis is labelled between its ends too: at least three ticks on each of the twelve.
        EXPECT_GE(Count(section, "<text class=\"lbl\""), 6u * (3u + 3u + 2u)) << s;
    }

    const std::filesystem::path shot = dir / "report.png";
    ASSERT_EQ(0, KovTestRunProcess(common + " --window-size=1300,1800 --screenshot=" + KovTestQuote(shot.string()) +
                                   " " + KovTestQuote(url) + " > /dev/null 2>&1"));
    const std::string png = ReadAll(shot);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8));
    std::filesystem::remove_all(dir / "browser-profile");
}

// A run of more sessions than the page shows one by one: the spread over
// all of them, the worst few with their plots, and a page that stays small.
TEST(KovAudioHostReportPage, ALargeRunFoldsToTheWorstSessionsAndTheSpread)
{
    const std::string browser = FindBrowser();
    if (browser.empty()) {
        NoBrowser();
        return;
    }
    const std::filesystem::path dir = std::filesystem::path(KOV_REPORT_PAGE_DIR) / KOV_REPORT_PAGE_NAME "-folded";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string run = KovTestQuote(KOV_HOST_EXE) + " --plugin " + KovTestQuote(KOV_PLUGIN_PATH) +
                            " --sessions 40 --seconds 2 --no-wav --out " + KovTestQuote(dir.string()) + " > " +
                            KovTestQuote((dir / "output.txt").string()) + " 2>&1";
    const int rc = KovTestRunProcess(run);
    ASSERT_TRUE(rc == 0 || rc == 1) << ReadAll(dir / "output.txt");
    const std::string output = ReadAll(dir / "output.txt");
    EXPECT_NE(std::string::npos, output.find("the 5 worst of 40 sessions")) << output;
    EXPECT_NE(std::string::npos, output.find("over all 40 sessions: ")) << output;
    const std::filesystem::path page = dir / "report.html";
    // Five sections of about 16 KB each and the tables; 40 unfolded sections would be over 600 KB.
    EXPECT_LT(std::filesystem::file_size(page), 150u * 1024u);

    const std::filesystem::path dom = dir / "dom.html";
    const std::string url = "file://" + std::filesystem::absolute(page).string();
    ASSERT_EQ(0, KovTestRunProcess(BrowserCommand(browser, dir) + " --dump-dom " + KovTestQuote(url) + " > " +
                                   KovTestQuote(dom.string()) + " 2> /dev/null"));
    const std::string text = ReadAll(dom);
    ASSERT_NE(std::string::npos, text.find("id=\"verdict\"")) << text.substr(0, 400);
    EXPECT_EQ(1u, Count(text, "<table id=\"distribution\">"));
    const size_t spread = text.find("<table id=\"distribution\">");
    ASSERT_NE(std::string::npos, spread);
    // A heading row and one row per number.
    EXPECT_EQ(1u + 9u, Count(text.substr(spread, text.find("</table>", spread) - spread), "<tr>"));
    EXPECT_NE(std::string::npos, text.find("The 5 worst of 40 sessions"));
    EXPECT_EQ(5u, Count(text, "<section class=\"session\""));
    const size_t table = text.find("<table id=\"sessions\">");
    ASSERT_NE(std::string::npos, table);
    EXPECT_EQ(5u, Count(text.substr(table, text.find("</table>", table) - table), "<tr class="));
    std::filesystem::remove_all(dir / "browser-profile");
}

}  // namespace

// The simulator's own reading of the policy document: what parses, which
// switches are in force, and what is warned about.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KovHostPolicy.h"
#include "KovTestProcess.h"

namespace {

// One document and what parsing it must give. When parses is false the switches are not compared,
// so their zeros mean nothing.
struct PolicyCase {
    const char* name;
    const char* xml;
    bool parses;
    int audio, play, record;  // switches in force when it parses
    const char* warningPart;  // a warning must contain this; null: no warning
};

// A switch that is missing, or whose value is refused, stays at 1. A refused value costs a
// warning, not the document: the parse still returns 0. Only text that is not well-formed XML, or
// holds no element at all, fails.
TEST(KovHostPolicy, DocumentsParseIntoTheSwitchesThePluginReads)
{
    // Numbers are kept as given, so 7 stays 7 and -0 reads as 0. 4294967296 is 2^32, which cut to
    // 32 bits would be 0 and turn playback off; it must be refused instead, leaving 1. A root of
    // another name is warned about, but its keys still count.
    const PolicyCase cases[] = {
        {"all keys",
         "<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>0</AudioPlayEnable>"
         "<AudioRecordEnable>7</AudioRecordEnable></Policy>",
         true, 1, 0, 7, nullptr},
        {"one key", "<Policy><AudioPlayEnable>0</AudioPlayEnable></Policy>", true, 1, 0, 1, nullptr},
        {"no keys", "<Policy/>", true, 1, 1, 1, nullptr},
        {"signed", "<Policy><AudioEnable>-0</AudioEnable><AudioRecordEnable>+0</AudioRecordEnable></Policy>", true, 0,
         1, 0, nullptr},
        {"unclosed tag", "<Policy><AudioPlayEnable>0</AudioPlayEnable>", false, 0, 0, 0, nullptr},
        {"empty", "", false, 0, 0, 0, nullptr},
        {"only blanks", "  \n ", false, 0, 0, 0, nullptr},
        {"not xml", "AudioPlayEnable=0", false, 0, 0, 0, nullptr},
        {"wrong case", "<Policy><audioplayenable>0</audioplayenable></Policy>", true, 1, 1, 1, "case-sensitive"},
        {"unknown key", "<Policy><AudioVolume>3</AudioVolume></Policy>", true, 1, 1, 1, "unknown key AudioVolume"},
        {"blank in value", "<Policy><AudioPlayEnable> 0</AudioPlayEnable></Policy>", true, 1, 1, 1,
         "not a whole number"},
        {"word as value", "<Policy><AudioPlayEnable>off</AudioPlayEnable></Policy>", true, 1, 1, 1,
         "not a whole number"},
        {"nested value", "<Policy><AudioPlayEnable><v>0</v></AudioPlayEnable></Policy>", true, 1, 1, 1,
         "not a whole number"},
        {"out of range", "<Policy><AudioPlayEnable>4294967296</AudioPlayEnable></Policy>", true, 1, 1, 1,
         "not a whole number"},
        {"other root", "<policy><AudioPlayEnable>0</AudioPlayEnable></policy>", true, 1, 0, 1, "is not <Policy>"},
        {"given twice", "<Policy><AudioPlayEnable>0</AudioPlayEnable><AudioPlayEnable>1</AudioPlayEnable></Policy>",
         true, 1, 0, 1, "the first one counts"},
    };
    for (const PolicyCase& c : cases) {
        // Made anew for each case, so a switch the document leaves out shows the parser's default
        // and not the value of the case before.
        KovHostPolicy p;
        std::string error;
        const int rc = KovHostParsePolicy(c.xml, &p, &error);
        if (!c.parses) {
            EXPECT_EQ(-1, rc) << c.name;
            // Even an empty document must name a line in its error.
            EXPECT_NE(std::string::npos, error.find("at line")) << c.name << ": " << error;
            continue;
        }
        ASSERT_EQ(0, rc) << c.name << ": " << error;
        EXPECT_EQ(c.audio, p.audioEnable) << c.name;
        EXPECT_EQ(c.play, p.playEnable) << c.name;
        EXPECT_EQ(c.record, p.recordEnable) << c.name;
        // The policy keeps the document text unchanged, blanks and ignored keys included.
        EXPECT_EQ(c.xml, p.text) << c.name;
        if (c.warningPart == nullptr) {
            EXPECT_TRUE(p.warnings.empty()) << c.name << ": " << (p.warnings.empty() ? "" : p.warnings[0]);
        } else {
            // Exactly one: a single mistake must not be reported twice, for instance as both a
            // wrong case and an unknown key.
            ASSERT_EQ(1u, p.warnings.size()) << c.name;
            EXPECT_NE(std::string::npos, p.warnings[0].find(c.warningPart)) << c.name << ": " << p.warnings[0];
        }
    }
}

TEST(KovHostPolicy, ErrorsNameTheLineAndWarningsTheirKey)
{
    KovHostPolicy p;
    std::string error;
    ASSERT_EQ(-1, KovHostParsePolicy("<Policy>\n<AudioEnable>1</AudioEnable>\n<AudioPlayEnable>0</Audio>\n</Policy>",
                                     &p, &error));
    EXPECT_NE(std::string::npos, error.find("XML_ERROR_MISMATCHED_ELEMENT at line 3")) << error;
    // Reuses the policy and the error string of the failed parse; the one warning expected next
    // must come from this document alone.
    ASSERT_EQ(0, KovHostParsePolicy("<Policy>\n\n<audioEnable>0</audioEnable></Policy>", &p, &error));
    ASSERT_EQ(1u, p.warnings.size());
    EXPECT_EQ("line 3: unknown key audioEnable (keys are case-sensitive: AudioEnable), ignored", p.warnings[0]);
}

// Playback needs both the audio and the play switch, recording both the audio and the record
// switch, so audio at 0 turns off both. Any value but 0 is on, negative ones too, as 7, -1, 2
// shows.
TEST(KovHostPolicy, SwitchesCombineAsThePluginsWorkersDo)
{
    struct Case {
        int audio, play, record;
        bool playback, recording;
    };
    const Case cases[] = {{1, 1, 1, true, true},
                          {1, 0, 1, false, true},
                          {1, 1, 0, true, false},
                          {0, 1, 1, false, false},
                          {7, -1, 2, true, true}};
    for (const Case& c : cases) {
        KovHostPolicy p;
        p.audioEnable = c.audio;
        p.playEnable = c.play;
        p.recordEnable = c.record;
        EXPECT_EQ(c.playback, p.PlaybackOn()) << c.audio << c.play << c.record;
        EXPECT_EQ(c.recording, p.RecordOn()) << c.audio << c.play << c.record;
    }
    // The default policy carries a document text of its own, which must get through the parser
    // without a warning.
    const KovHostPolicy def = KovHostDefaultPolicy();
    EXPECT_TRUE(def.PlaybackOn() && def.RecordOn());
    KovHostPolicy parsed;
    std::string error;
    ASSERT_EQ(0, KovHostParsePolicy(def.text, &parsed, &error));
    EXPECT_TRUE(parsed.warnings.empty());
}

// A path that cannot be read as a document gives -1 and an error telling the cases apart: a
// directory, a missing file, an empty one. An empty file gets as far as the XML parser, so its
// error holds the parser's code as well as the path.
TEST(KovHostPolicy, FilesThatAreNoDocumentAreRefused)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("kov_policy_" + std::to_string(KovTestProcessId()));
    std::filesystem::create_directories(dir);
    KovHostPolicy p;
    std::string error;
    EXPECT_EQ(-1, KovHostLoadPolicyFile(dir.string(), &p, &error));
    EXPECT_NE(std::string::npos, error.find("not a regular file")) << error;
    EXPECT_EQ(-1, KovHostLoadPolicyFile((dir / "none.xml").string(), &p, &error));
    EXPECT_NE(std::string::npos, error.find("no such file")) << error;
    const std::string empty = (dir / "empty.xml").string();
    std::ofstream(empty).close();
    EXPECT_EQ(-1, KovHostLoadPolicyFile(empty, &p, &error));
    EXPECT_NE(std::string::npos, error.find(empty)) << error;
    EXPECT_NE(std::string::npos, error.find("XML_ERROR_EMPTY_DOCUMENT")) << error;
    const std::string good = (dir / "good.xml").string();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is loaded.
    std::ofstream(good) << "<Policy><AudioPlayEnable>0</AudioPlayEnable></Policy>\n";
    ASSERT_EQ(0, KovHostLoadPolicyFile(good, &p, &error)) << error;
    EXPECT_EQ(good, p.source);
    EXPECT_FALSE(p.PlaybackOn());
    std::filesystem::remove_all(dir);
}

}  // namespace

/*
 * Checks the helpers that test an output path before use, write a file whole and compare paths,
 * against real files in the system's temporary folder. Each test makes its own ScratchDir first
 * and works only inside it; the folder goes when the test ends, also after a failed assertion.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "KovHostFiles.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder of this test, removed with everything in it when it goes.
struct ScratchDir {
    // Needs a running test, whose name makes the folder unique among these tests. Leftovers of an
    // earlier run that broke off are removed first, so that a test starts with an empty folder.
    ScratchDir()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() / (std::string("kov-host-files-") + info->name());
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::create_directories(path);
    }
    ~ScratchDir()
    {
        // The overload with an error code is used because a destructor must not throw.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string At(const char* name) const { return (path / name).string(); }
    fs::path path;
};

// Binary mode keeps line ends and zero bytes as they are on disk. A file that cannot be opened
// reads as empty.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(KovHostFiles, ProbeLeavesNoFileItMadeAndKeepsOneThatWasThere)
{
    ScratchDir dir;
    std::string error;
    EXPECT_TRUE(KovHostProbeWritable(dir.At("new.json"), &error)) << error;
    EXPECT_FALSE(fs::exists(dir.At("new.json")));

    ASSERT_EQ(0, KovHostWriteFile(dir.At("old.json"), "kept", &error)) << error;
    EXPECT_TRUE(KovHostProbeWritable(dir.At("old.json"), &error)) << error;
    EXPECT_EQ("kept", Read(dir.At("old.json")));
}

TEST(KovHostFiles, ProbesRefuseFoldersAndMissingParents)
{
    ScratchDir dir;
    std::string error;
    EXPECT_FALSE(KovHostProbeWritable(dir.path.string(), &error));
    EXPECT_EQ("is a directory", error);
    // Cleared so that the next text can only come from the next call.
    error.clear();
    EXPECT_FALSE(KovHostProbeReportPath(dir.path.string(), &error));
    EXPECT_EQ("exists and is not a regular file", error);
    error.clear();
    EXPECT_FALSE(KovHostProbeWritable(dir.At("missing/report.json"), &error));
    EXPECT_FALSE(error.empty());
}

TEST(KovHostFiles, WriteReplacesTheWholeFileAndFailsWithAReason)
{
    ScratchDir dir;
    std::string error;
    // The explicit length keeps the embedded zero: 19 characters, the newline, the zero and 11
    // more make 32. Without it the string would end after 20.
    const std::string text("a longer first text\n\0with a zero", 32);
    ASSERT_EQ(0, KovHostWriteFile(dir.At("r.html"), text, &error)) << error;
    EXPECT_EQ(text, Read(dir.At("r.html")));
    // Shorter than before, so any remainder of the first text would show.
    ASSERT_EQ(0, KovHostWriteFile(dir.At("r.html"), "short", &error)) << error;
    EXPECT_EQ("short", Read(dir.At("r.html")));
    EXPECT_EQ(-1, KovHostWriteFile(dir.At("missing/r.html"), "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(KovHostFiles, SamePathResolvesRelativePartsOfPathsToBe)
{
    ScratchDir dir;
    const std::string a = dir.At("report.json");
    // Neither the folder sub nor the report exists, so the comparison has to work without them.
    EXPECT_TRUE(KovHostSamePath(a, (dir.path / "sub" / ".." / "report.json").string()));
    EXPECT_TRUE(KovHostSamePath(a, (dir.path / "." / "report.json").string()));
    EXPECT_FALSE(KovHostSamePath(a, dir.At("report.html")));
}

}  // namespace

/*
 * Exercises the policy store and its reader together: KovPolicyPublish puts a document in place,
 * LoadPolicyShareMemory takes it into a KovXml, and GetXmlContent looks up an integer by key. The
 * published document is state shared by the whole process, so the fixture withdraws it after each
 * test. Publishing accepts malformed text; it is the load that refuses it. Lookups that fail must
 * leave the caller's variable as it was, which the tests check with a sentinel value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "KovXml.h"

namespace {

// No document here holds this number, so finding it unchanged after a failed lookup proves that
// nothing was written.
constexpr int kUntouched = 12345;

// Puts the body's elements directly under the root, the only level at which GetXmlContent is
// expected to find a key.
std::string Policy(const std::string& body)
{
    return "<Policy>" + body + "</Policy>";
}

class KovXmlTest : public ::testing::Test {
protected:
    // The document outlives the readers, so without this one test's policy would leak into the
    // next; the test that starts with nothing published depends on it.
    void TearDown() override { KovPolicyPublish(nullptr); }
};

struct ReadCase {
    const char* name;
    std::string document;
    const char* key;
    bool found;
    int value;  // expected when found
};

TEST_F(KovXmlTest, ReadsWholeDecimalInt32Only)
{
    // The limits are tested from both sides: 2147483647 is read, 2147483648 is refused instead of
    // wrapping or clamping. The whole text has to be the number, so "12abc" and " 5" fail rather
    // than giving 12 or 5. The minimum is written as -2147483647 - 1 because 2147483648 on its own
    // does not fit an int.
    const ReadCase cases[] = {
        {"one", Policy("<AudioEnable>1</AudioEnable>"), "AudioEnable", true, 1},
        {"seven", Policy("<AudioEnable>7</AudioEnable>"), "AudioEnable", true, 7},
        {"zero", Policy("<AudioPlayEnable>0</AudioPlayEnable>"), "AudioPlayEnable", true, 0},
        {"negative", Policy("<AudioRecordEnable>-3</AudioRecordEnable>"), "AudioRecordEnable", true, -3},
        {"plus", Policy("<AudioEnable>+5</AudioEnable>"), "AudioEnable", true, 5},
        {"minus zero", Policy("<AudioEnable>-0</AudioEnable>"), "AudioEnable", true, 0},
        {"leading zeros", Policy("<AudioEnable>007</AudioEnable>"), "AudioEnable", true, 7},
        {"int32 max", Policy("<AudioEnable>2147483647</AudioEnable>"), "AudioEnable", true, 2147483647},
        {"int32 min", Policy("<AudioEnable>-2147483648</AudioEnable>"), "AudioEnable", true, -2147483647 - 1},
        {"character reference", Policy("<AudioEnable>&#52;2</AudioEnable>"), "AudioEnable", true, 42},
        {"other keys around", Policy("<A>1</A><AudioEnable>9</AudioEnable><B>x</B>"), "AudioEnable", true, 9},
        {"first of duplicates", Policy("<AudioEnable>2</AudioEnable><AudioEnable>3</AudioEnable>"), "AudioEnable", true,
         2},
        {"missing key", Policy("<AudioPlayEnable>1</AudioPlayEnable>"), "AudioEnable", false, 0},
        {"empty root", "<Policy/>", "AudioEnable", false, 0},
        {"key differs in case", Policy("<audioenable>1</audioenable>"), "AudioEnable", false, 0},
        {"trailing junk", Policy("<AudioEnable>12abc</AudioEnable>"), "AudioEnable", false, 0},
        {"leading space", Policy("<AudioEnable> 5</AudioEnable>"), "AudioEnable", false, 0},
        {"trailing space", Policy("<AudioEnable>5 </AudioEnable>"), "AudioEnable", false, 0},
        {"overflow", Policy("<AudioEnable>2147483648</AudioEnable>"), "AudioEnable", false, 0},
        {"underflow", Policy("<AudioEnable>-2147483649</AudioEnable>"), "AudioEnable", false, 0},
        {"huge", Policy("<AudioEnable>99999999999999999999999</AudioEnable>"), "AudioEnable", false, 0},
        {"empty text", Policy("<AudioEnable></AudioEnable>"), "AudioEnable", false, 0},
        {"empty element", Policy("<AudioEnable/>"), "AudioEnable", false, 0},
        {"sign only", Policy("<AudioEnable>-</AudioEnable>"), "AudioEnable", false, 0},
        {"two signs", Policy("<AudioEnable>+-5</AudioEnable>"), "AudioEnable", false, 0},
        {"fraction", Policy("<AudioEnable>1.5</AudioEnable>"), "AudioEnable", false, 0},
        {"hexadecimal", Policy("<AudioEnable>0x10</AudioEnable>"), "AudioEnable", false, 0},
        {"exponent", Policy("<AudioEnable>1e3</AudioEnable>"), "AudioEnable", false, 0},
        {"nested deeper", Policy("<Group><AudioEnable>1</AudioEnable></Group>"), "AudioEnable", false, 0},
        {"element inside", Policy("<AudioEnable><V>1</V></AudioEnable>"), "AudioEnable", false, 0},
        {"mixed content", Policy("<AudioEnable>1<V/></AudioEnable>"), "AudioEnable", false, 0},
        {"comment inside", Policy("<AudioEnable>1<!-- on --></AudioEnable>"), "AudioEnable", false, 0},
        {"root is not a child", "<AudioEnable>1</AudioEnable>", "AudioEnable", false, 0},
        {"null key", Policy("<AudioEnable>1</AudioEnable>"), nullptr, false, 0},
        {"empty key", Policy("<AudioEnable>1</AudioEnable>"), "", false, 0},
    };
    for (const ReadCase& c : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KovPolicyPublish(c.document.c_str()), 0);
        KovXml reader;
        ASSERT_TRUE(reader.LoadPolicyShareMemory(-1));
        int value = kUntouched;
        EXPECT_EQ(reader.GetXmlContent(c.key, value), c.found);
        // Found rows must deliver their number; the others must leave the sentinel, so the 0 in
        // their value column is never compared.
        EXPECT_EQ(value, c.found ? c.value : kUntouched);
    }
}

TEST_F(KovXmlTest, DocumentsThatDoNotLoad)
{
    // Each of these publishes with result 0 and fails only at the load: blank text, unclosed or
    // mismatched tags, a broken attribute, no root element, and stray markup after the root.
    const char* const documents[] = {
        "",
        "   ",
        "<Policy><AudioEnable>1</AudioEnable>",
        "<Policy><AudioEnable>1</Policy>",
        "<Policy attr=></Policy>",
        "<!-- only a comment -->",
        "<Policy><AudioEnable>1</AudioPlayEnable></Policy>",
        "<Policy></Policy><",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        ASSERT_EQ(KovPolicyPublish(document), 0);
        KovXml reader;
        EXPECT_FALSE(reader.LoadPolicyShareMemory(-1));
        int value = kUntouched;
        EXPECT_FALSE(reader.GetXmlContent("AudioEnable", value));
        EXPECT_EQ(value, kUntouched);
    }
}

TEST_F(KovXmlTest, NothingPublishedOrWithdrawnDoesNotLoad)
{
    {
        // Runs before this test publishes anything, so it covers the empty store.
        KovXml reader;
        EXPECT_FALSE(reader.LoadPolicyShareMemory(-1));
    }
    ASSERT_EQ(KovPolicyPublish(Policy("<AudioEnable>1</AudioEnable>").c_str()), 0);
    {
        KovXml reader;
        EXPECT_TRUE(reader.LoadPolicyShareMemory(-1));
    }
    // Null withdraws the document, and a new reader must then behave as if none had ever been
    // published.
    ASSERT_EQ(KovPolicyPublish(nullptr), 0);
    KovXml reader;
    EXPECT_FALSE(reader.LoadPolicyShareMemory(-1));
    int value = kUntouched;
    EXPECT_FALSE(reader.GetXmlContent("AudioEnable", value));
    EXPECT_EQ(value, kUntouched);
}

TEST_F(KovXmlTest, UnloadedReaderFindsNothing)
{
    ASSERT_EQ(KovPolicyPublish(Policy("<AudioEnable>1</AudioEnable>").c_str()), 0);
    // Deliberately not loaded: a reader must not fetch the published document by itself on lookup.
    KovXml reader;
    int value = kUntouched;
    EXPECT_FALSE(reader.GetXmlContent("AudioEnable", value));
    EXPECT_EQ(value, kUntouched);
}

TEST_F(KovXmlTest, EveryStoreSelectorReadsTheOneDocument)
{
    ASSERT_EQ(KovPolicyPublish(Policy("<AudioEnable>4</AudioEnable>").c_str()), 0);
    // The selector must make no difference, whether negative, zero or as large as 99.
    for (int which : {-1, 0, 1, 99}) {
        KovXml reader;
        ASSERT_TRUE(reader.LoadPolicyShareMemory(which)) << which;
        int value = 0;
        EXPECT_TRUE(reader.GetXmlContent("AudioEnable", value));
        EXPECT_EQ(value, 4);
    }
}

TEST_F(KovXmlTest, ReaderKeepsItsPrivateCopy)
{
    std::string document = Policy("<AudioEnable>1</AudioEnable><AudioPlayEnable>0</AudioPlayEnable>");
    ASSERT_EQ(KovPolicyPublish(document.c_str()), 0);
    // The size is unchanged, so the text is overwritten in place; a store that had kept only the
    // pointer would now load a row of x's.
    document.assign(document.size(), 'x');  // the store holds its own copy
    KovXml reader;
    ASSERT_TRUE(reader.LoadPolicyShareMemory(-1));
    // The new document flips AudioEnable to 0 and drops AudioPlayEnable, so reading 1 and still
    // finding the second key shows that the reader uses what it loaded earlier.
    ASSERT_EQ(KovPolicyPublish(Policy("<AudioEnable>0</AudioEnable>").c_str()), 0);
    int value = kUntouched;
    EXPECT_TRUE(reader.GetXmlContent("AudioEnable", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(reader.GetXmlContent("AudioPlayEnable", value));
    EXPECT_EQ(value, 0);
}

TEST_F(KovXmlTest, FailedReloadForgetsThePreviousDocument)
{
    ASSERT_EQ(KovPolicyPublish(Policy("<AudioEnable>1</AudioEnable>").c_str()), 0);
    KovXml reader;
    ASSERT_TRUE(reader.LoadPolicyShareMemory(-1));
    // The root is never closed, so this publishes but cannot load. The reader must then drop the
    // old document, or the lookup below would still return 1.
    ASSERT_EQ(KovPolicyPublish("<Policy>"), 0);
    EXPECT_FALSE(reader.LoadPolicyShareMemory(-1));
    int value = kUntouched;
    EXPECT_FALSE(reader.GetXmlContent("AudioEnable", value));
    EXPECT_EQ(value, kUntouched);
}

TEST_F(KovXmlTest, PublishAndLoadFromTwoThreads)
{
    const std::string on = Policy("<AudioEnable>1</AudioEnable>");
    const std::string off = Policy("<AudioEnable>0</AudioEnable>");
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The pattern repeats every six rounds: on, off, null, off, on, null. This mixes
            // replacing a document with withdrawing it. Both strings outlive the thread, so the
            // pointers stay valid.
            KovPolicyPublish((i % 3) == 2 ? nullptr : (i % 2 == 0 ? on : off).c_str());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        KovXml reader;
        // A failed load is legitimate here because the store may be withdrawn at that moment. A
        // load that succeeds must give a whole document, so the key has to be there with 0 or 1.
        if (reader.LoadPolicyShareMemory(-1)) {
            int value = kUntouched;
            ASSERT_TRUE(reader.GetXmlContent("AudioEnable", value));
            ASSERT_TRUE(value == 0 || value == 1) << value;
        }
    }
    // Must come before the join, because the publisher loops until it sees the flag.
    stop = true;
    publisher.join();
}

}  // namespace

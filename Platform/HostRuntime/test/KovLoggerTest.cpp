/*
 * Exercises the logger through its public calls: which records reach a sink, how their text is
 * formatted and cut, and what happens when threads log together, a sink is swapped or a sink logs
 * itself. The fixture installs CaptureSink, whose copies a test reads back with Take; some tests
 * put a counting sink or the default sink in its place. Output of the default sink is captured
 * from stderr and taken apart by ParseDefaultLine. Sink and maximum level are shared by the whole
 * process, so SetUp and TearDown set both around each fixture test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KovLogger.h"

namespace {

// Owns copies of the strings, because the record's text points into a buffer on the stack of Log
// and is gone once that call returns.
struct Captured {
    std::string file;
    int line;
    std::string function;
    int level;
    std::string text;
};

// Collects every record its sink receives.
struct CaptureSink {
    std::mutex mutex;  // guards records: the sink thread writes, the test thread reads
    std::vector<Captured> records;

    // Static so that it fits the plain function pointer of a sink; user carries the CaptureSink
    // registered in SetUp.
    static void Sink(const KovLogRecord* record, void* user)
    {
        CaptureSink* self = static_cast<CaptureSink*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->records.push_back({record->file, record->line, record->function, record->level, record->text});
    }

    // Returns a copy and leaves the records in place, so counts keep growing within a test.
    std::vector<Captured> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
};

// Polls until the condition holds, and gives up with false after 30 seconds so that a broken
// logger fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class KovLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KovLoggerSetMaxLevel(kKovLogInfo);
        KovLoggerSetSink(CaptureSink::Sink, &m_capture);
    }
    void TearDown() override
    {
        // Unregisters the sink while m_capture still exists; the logger keeps only a raw pointer
        // to it.
        KovLoggerSetSink(nullptr, nullptr);
        KovLoggerSetMaxLevel(kKovLogInfo);
    }

    CaptureSink m_capture;
};

TEST_F(KovLoggerTest, SinkReceivesTheExactRecord)
{
    KovLogger::GetInstance().Log("src/dir/KovThing.cpp", 42, "KovThing::Run", " ", "", kKovLogError,
                                 "value[%d] name[%s] hex[0x%0x]", -5, "abc", 0x1405);
    const auto records = m_capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, "src/dir/KovThing.cpp");
    EXPECT_EQ(records[0].line, 42);
    EXPECT_EQ(records[0].function, "KovThing::Run");
    EXPECT_EQ(records[0].level, kKovLogError);
    EXPECT_EQ(records[0].text, "value[-5] name[abc] hex[0x1405]");
}

// Every test here restores level 3, so this holds alone and within the whole run.
TEST(KovLoggerDefaultsTest, MaxLevelIsInformation)
{
    EXPECT_EQ(KovLoggerGetMaxLevel(), 3);
}

TEST_F(KovLoggerTest, LevelFilter)
{
    struct Case {
        int maxLevel;
        int level;
        bool delivered;
    };
    // A record passes when its level is at most the maximum; with a maximum of -1 even level 0 is
    // dropped.
    const Case cases[] = {
        {3, 1, true}, {3, 3, true},  {3, 4, false}, {4, 4, true}, {4, 5, false},
        {1, 1, true}, {1, 3, false}, {0, 1, false}, {0, 0, true}, {-1, 0, false},
    };
    for (const Case& c : cases) {
        KovLoggerSetMaxLevel(c.maxLevel);
        EXPECT_EQ(KovLoggerGetMaxLevel(), c.maxLevel);
        const std::size_t before = m_capture.Take().size();
        KovLogger::GetInstance().Log(__FILE__, __LINE__, "LevelFilter", " ", "", c.level, "level %d", c.level);
        const std::size_t after = m_capture.Take().size();
        EXPECT_EQ(after - before, c.delivered ? 1u : 0u) << "max " << c.maxLevel << " level " << c.level;
    }
}

// A dropped call must not format: the argument below would fault if %s read it.
TEST_F(KovLoggerTest, DroppedCallDoesNotTouchItsArguments)
{
    const char* invalid = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(1));
    KovLogger::GetInstance().Log(__FILE__, __LINE__, "Dropped", " ", "", kKovLogDetail, "%s", invalid);
    // At a maximum of 0 an error, level 1, is dropped as well.
    KovLoggerSetMaxLevel(0);
    KovLogger::GetInstance().Log(__FILE__, __LINE__, "Dropped", " ", "", kKovLogError, "%s%s", invalid, invalid);
    EXPECT_TRUE(m_capture.Take().empty());
}

TEST_F(KovLoggerTest, LongTextIsCutAndMarked)
{
    const std::string longText(10000, 'a');
    KovLogger::GetInstance().Log(__FILE__, __LINE__, "Long", " ", "", kKovLogError, "%s", longText.c_str());
    const auto records = m_capture.Take();
    ASSERT_EQ(records.size(), 1u);
    const std::string& text = records[0].text;
    // Loose bounds keep the test independent of the exact buffer size. With the present 2048
    // bytes, the text is 2044 letters plus the three dots.
    ASSERT_GE(text.size(), 1000u);
    ASSERT_LT(text.size(), longText.size());
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    EXPECT_EQ(text.substr(0, text.size() - 3), std::string(text.size() - 3, 'a'));
}

TEST_F(KovLoggerTest, NullFormatFileAndFunctionGiveEmptyStrings)
{
    KovLogger::GetInstance().Log(nullptr, 7, nullptr, nullptr, nullptr, kKovLogError, nullptr);
    const auto records = m_capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, "");
    EXPECT_EQ(records[0].function, "");
    EXPECT_EQ(records[0].text, "");
    EXPECT_EQ(records[0].line, 7);
}

TEST_F(KovLoggerTest, ConcurrentRecordsStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string payload(300, static_cast<char>('a' + t));
            for (int r = 0; r < kRecords; ++r) {
                // The thread index travels both as the line number and in the text, so a record
                // mixed from two threads would contradict itself.
                KovLogger::GetInstance().Log(__FILE__, t, "Concurrent", " ", "", kKovLogInfo, "%d %d %s", t, r,
                                             payload.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto records = m_capture.Take();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kRecords));
    // next[t] is the record number expected from thread t. Threads may interleave freely, but Log
    // runs the sink before it returns, so one thread's numbers must rise by one.
    std::vector<int> next(kThreads, 0);
    for (const Captured& record : records) {
        int t = -1;
        int r = -1;
        // Room for the 300 payload letters; %399s keeps sscanf within the array.
        char payload[400] = {};
        ASSERT_EQ(std::sscanf(record.text.c_str(), "%d %d %399s", &t, &r, payload), 3) << record.text;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(record.line, t);
        EXPECT_EQ(r, next[t]) << "records of one thread arrive in order";
        EXPECT_EQ(std::string(payload), std::string(300, static_cast<char>('a' + t)));
        next[t] = r + 1;
    }
}

TEST_F(KovLoggerTest, ReplacedSinkIsNeverCalledAgain)
{
    // Static because the sinks are lambdas without captures, which alone convert to a function
    // pointer; the reset below covers a repeated run in the same process.
    static std::atomic<int> oldCalls{0};
    static std::atomic<int> newCalls{0};
    oldCalls = 0;
    newCalls = 0;
    KovLoggerSetSink([](const KovLogRecord*, void*) { ++oldCalls; }, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        while (!stop.load()) {
            KovLogger::GetInstance().Log(__FILE__, __LINE__, "Writer", " ", "", kKovLogInfo, "tick");
        }
    });
    ASSERT_TRUE(WaitFor([] { return oldCalls.load() > 10; }));
    KovLoggerSetSink([](const KovLogRecord*, void*) { ++newCalls; }, nullptr);
    // Final once read here: KovLoggerSetSink takes the mutex held during each sink call, so the
    // old sink has finished and cannot start again.
    const int oldAtSwitch = oldCalls.load();
    // Stored rather than asserted, so the writer is stopped and joined before the result is
    // judged.
    const bool sawNew = WaitFor([] { return newCalls.load() > 100; });
    stop = true;
    writer.join();
    EXPECT_TRUE(sawNew);
    EXPECT_EQ(oldCalls.load(), oldAtSwitch);
}

TEST_F(KovLoggerTest, SinkThatLogsDoesNotDeadlock)
{
    // The nested Log finds the thread's in-sink flag set and returns before locking, so the sink
    // runs once. Without that flag the thread would lock a mutex it already holds.
    static int outer = 0;
    outer = 0;
    KovLoggerSetSink(
        [](const KovLogRecord*, void*) {
            ++outer;
            KovLogger::GetInstance().Log(__FILE__, __LINE__, "Nested", " ", "", kKovLogError, "nested");
        },
        nullptr);
    KovLogger::GetInstance().Log(__FILE__, __LINE__, "Outer", " ", "", kKovLogError, "outer");
    EXPECT_EQ(outer, 1);
}

struct DefaultLine {
    int level = -1;
    int line = -1;
    std::string text;
};

// Parses "YYYY-MM-DD hh:mm:ss.mmm [L<level>] KovThing.cpp:<line> KovThing::Run: <text>".
bool ParseDefaultLine(const std::string& input, DefaultLine& out)
{
    // A '0' in the shape accepts any digit; other characters must match exactly.
    const std::string stampShape = "0000-00-00 00:00:00.000 ";
    if (input.size() < stampShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stampShape.size(); ++i) {
        const bool digit = input[i] >= '0' && input[i] <= '9';
        if (stampShape[i] == '0' ? !digit : input[i] != stampShape[i]) {
            return false;
        }
    }
    // %n stores the characters read but does not add to sscanf's result, so success is 2. If the
    // text after the line number differs, consumed stays -1 and exposes it.
    int consumed = -1;
    if (std::sscanf(input.c_str() + stampShape.size(), "[L%d] KovThing.cpp:%d KovThing::Run: %n", &out.level, &out.line,
                    &consumed) != 2 ||
        consumed < 0) {
        return false;
    }
    out.text = input.substr(stampShape.size() + static_cast<std::size_t>(consumed));
    return true;
}

TEST_F(KovLoggerTest, DefaultSinkWritesOneTimestampedLine)
{
    KovLoggerSetSink(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    // The default sink prints the base name only, so the directories given here must not appear in
    // the line.
    KovLogger::GetInstance().Log("some/dir/KovThing.cpp", 42, "KovThing::Run", " ", "", kKovLogError, "hello %d", 7);
    const std::string out = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    DefaultLine parsed;
    // Drops the final newline, which would otherwise end up in parsed.text.
    ASSERT_TRUE(ParseDefaultLine(out.substr(0, out.size() - 1), parsed)) << out;
    EXPECT_EQ(parsed.level, 1);
    EXPECT_EQ(parsed.line, 42);
    EXPECT_EQ(parsed.text, "hello 7");
}

TEST_F(KovLoggerTest, DefaultSinkLinesNeverInterleave)
{
    KovLoggerSetSink(nullptr, nullptr);
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // 500 letters stay below the logger's text limit, so lines arrive uncut and can be
            // compared whole.
            const std::string payload(500, static_cast<char>('a' + t));
            for (int r = 0; r < kRecords; ++r) {
                KovLogger::GetInstance().Log("KovThing.cpp", t, "KovThing::Run", " ", "", kKovLogInfo, "%s",
                                             payload.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string out = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        DefaultLine parsed;
        ASSERT_TRUE(ParseDefaultLine(line, parsed)) << line;
        ASSERT_GE(parsed.line, 0);
        ASSERT_LT(parsed.line, kThreads);
        EXPECT_EQ(parsed.level, kKovLogInfo);
        // The line number tells which letter the thread wrote, so a foreign fragment in the
        // payload fails here.
        EXPECT_EQ(parsed.text, std::string(500, static_cast<char>('a' + parsed.line)));
        ++count;
    }
    // 4 threads with 200 records each must give 800 lines; a lost or split line changes the count.
    EXPECT_EQ(count, kThreads * kRecords);
}

}  // namespace

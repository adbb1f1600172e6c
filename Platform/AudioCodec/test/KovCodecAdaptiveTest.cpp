// The process-wide complexity through the library's interface: an encoder
// takes a change at its next packet, the change is logged once, the off
// switch and the bounds from the host-side call and from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KovAudioCodec.h"
#include "KovAudioCodecHostControl.h"
#include "KovCodecTestSignal.h"
#include "KovLogger.h"

namespace {

using kovtest::ByteLen;
using kovtest::Bytes;

constexpr int kFmtS16 = 1;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 20 ms per channel at 48 kHz: 48000 / 50 = 960.
constexpr int kFrame = 960;
constexpr int kPacketCap = 4000;
// Loads handed to the controller in place of measured ones: kOverload drives the level down to the
// minimum, kIdle back up to the maximum.
constexpr double kOverload = 5.0;
constexpr double kIdle = 0.0;

// Collects the text of each log record. The logger holds a plain pointer to this object, so the
// sink has to be removed before the object goes away. The lock guards the list should a record
// come from another thread.
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    static void Sink(const KovLogRecord* r, void* user)
    {
        auto* self = static_cast<LogLines*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->lines.emplace_back(r->text);
    }
    // Moving the vector out leaves it empty, so each call returns only the lines logged since the
    // previous one.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::move(lines);
    }
};

// The complexity level and its bounds belong to the whole process, not to an encoder. SetUp and
// TearDown therefore both restore the switch to on and the bounds to 0..5, and the tests count on
// starting at level 5.
class KovCodecAdaptiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        KovLoggerSetSink(LogLines::Sink, &m_log);
        ASSERT_EQ(KovAudioCodecSetAdaptive(1, 0, 5), 0);
        // Drops what the settings call above may have logged, so a test compares only the lines of
        // its own changes.
        m_log.Take();
        m_enc.reset(KovAudioCodecFactory::CreateEncoder(kKovCodecOpus));
        ASSERT_NE(m_enc, nullptr);
        ASSERT_EQ(m_enc->Init(kFmtS16, kChannels, kRate, kFrame), 0);
    }
    void TearDown() override
    {
        // Comes before the settings call so that nothing is logged into m_log any more, and before
        // the fixture destroys it.
        KovLoggerSetSink(nullptr, nullptr);
        KovAudioCodecSetAdaptive(1, 0, 5);
    }
    // Encodes one 20 ms packet; returns the complexity the encoder reports for it.
    int EncodeOne()
    {
        const auto chunk = kovtest::Sine(kRate, kChannels, 440.0, 8000.0, m_pos, kFrame);
        m_pos += kFrame;
        std::vector<char> out(kPacketCap);
        int outLen = 0;
        EXPECT_EQ(m_enc->Encode(Bytes(chunk), ByteLen(chunk), out.data(), kPacketCap, &outLen), ByteLen(chunk));
        EXPECT_GT(outLen, 0);
        return KovAudioCodecEncoderComplexity(m_enc.get());
    }
    // Decisions on `load` until the level moves (or `limit` of them); the level after.
    static int DecideUntilMoved(double load, int limit)
    {
        // One decision need not move the level, hence the loop. It stops at the first change, so a
        // call covers at most one move; at a bound the level stays put and the starting level
        // comes back after `limit` decisions.
        const int start = KovAudioCodecComplexityInUse();
        int level = start;
        for (int i = 0; i < limit && level == start; ++i) {
            level = KovAudioCodecDecideOnLoad(load);
        }
        return level;
    }

    LogLines m_log;
    std::unique_ptr<AudioEncoder> m_enc;
    long m_pos = 0;
};

TEST_F(KovCodecAdaptiveTest, EncoderTakesEachChangeAtItsNextPacket)
{
    // Init already sets a complexity in the encoder, but the reported value is stored only after a
    // packet has been encoded.
    EXPECT_EQ(KovAudioCodecEncoderComplexity(m_enc.get()), -1);
    EXPECT_EQ(EncodeOne(), 5);
    // A single move goes from 5 straight to 0, with no levels between.
    ASSERT_EQ(DecideUntilMoved(kOverload, 100), 0);
    EXPECT_EQ(KovAudioCodecComplexityInUse(), 0);
    EXPECT_EQ(KovAudioCodecEncoderComplexity(m_enc.get()), 5) << "no packet since the change";
    EXPECT_EQ(EncodeOne(), 0);
    EXPECT_EQ(EncodeOne(), 0);
    EXPECT_EQ(DecideUntilMoved(kOverload, 100), 0) << "nothing below the minimum";
    EXPECT_EQ(DecideUntilMoved(kIdle, 100), 5);
    EXPECT_EQ(KovAudioCodecEncoderComplexity(m_enc.get()), 0) << "no packet since the change";
    EXPECT_EQ(EncodeOne(), 5);
}

TEST_F(KovCodecAdaptiveTest, EveryChangeIsOneLineWithOldNewAndReason)
{
    // Five calls, three lines: the second overload run starts at the minimum and moves nothing,
    // and the repeated settings call finds the level already at 3. Neither may log.
    DecideUntilMoved(kOverload, 100);
    DecideUntilMoved(kOverload, 100);
    DecideUntilMoved(kIdle, 100);
    // Bounds 3..3 pull the level from 5 to 3 at once, without waiting for a decision.
    ASSERT_EQ(KovAudioCodecSetAdaptive(1, 3, 3), 0);
    ASSERT_EQ(KovAudioCodecSetAdaptive(1, 3, 3), 0);
    const std::vector<std::string> expected{
        "audio codec complexity old[5] new[0] reason[overload] load[5.000] share[0.0000] streams[0.0] cpu[-] late[-]",
        "audio codec complexity old[0] new[5] reason[headroom] load[0.000] share[0.0000] streams[0.0] cpu[-] late[-]",
        "audio codec complexity old[5] new[3] reason[settings] load[0.000] share[0.0000] streams[0.0] cpu[-] late[-]",
    };
    EXPECT_EQ(m_log.Take(), expected);
}

TEST_F(KovCodecAdaptiveTest, OffHoldsTheMaximumWhateverTheLoad)
{
    // With the switch off the level goes to the maximum, here from 5 up to 7, and overload
    // decisions leave it there.
    ASSERT_EQ(KovAudioCodecSetAdaptive(0, 0, 7), 0);
    EXPECT_EQ(KovAudioCodecComplexityInUse(), 7);
    EXPECT_EQ(DecideUntilMoved(kOverload, 50), 7);
    EXPECT_EQ(EncodeOne(), 7);
    // Switching on again with maximum 5 brings the level down from 7 inside the call, so the next
    // packet already uses 5.
    ASSERT_EQ(KovAudioCodecSetAdaptive(1, 0, 5), 0);
    EXPECT_EQ(EncodeOne(), 5);
}

TEST_F(KovCodecAdaptiveTest, BoundsLimitTheStepsAndBadBoundsChangeNothing)
{
    ASSERT_EQ(KovAudioCodecSetAdaptive(1, 3, 5), 0);
    // The first run moves from 5 to the minimum 3 and the second has nowhere lower to go, although
    // 0 is a valid complexity.
    EXPECT_EQ(DecideUntilMoved(kOverload, 50), 3);
    EXPECT_EQ(DecideUntilMoved(kOverload, 50), 3);
    struct Bad {
        int lo, hi;
    };
    // A minimum below 0, a maximum above 10, and a minimum above the maximum. The level must stay
    // at 3 after each refusal.
    for (const Bad b : {Bad{-1, 5}, Bad{0, 11}, Bad{6, 5}}) {
        EXPECT_EQ(KovAudioCodecSetAdaptive(1, b.lo, b.hi), -2) << b.lo << ".." << b.hi;
        EXPECT_EQ(KovAudioCodecComplexityInUse(), 3);
    }
    EXPECT_EQ(KovAudioCodecSetDecisionPeriod(9), -2);
    EXPECT_EQ(KovAudioCodecSetDecisionPeriod(60001), -2);
}

TEST_F(KovCodecAdaptiveTest, PinnedEncoderKeepsItsComplexityAndTheThreadTellsTheLastPacket)
{
    EXPECT_EQ(EncodeOne(), 5);
    EXPECT_EQ(KovAudioCodecThreadLastComplexity(), 5);
    ASSERT_EQ(KovAudioCodecPinEncoderComplexity(m_enc.get(), 7), 0);
    EXPECT_EQ(EncodeOne(), 7);
    EXPECT_EQ(KovAudioCodecThreadLastComplexity(), 7);
    // The shared level drops to 0 while this encoder stays pinned at 7. Once the pin is lifted the
    // next packet therefore uses 0, the current level, and not the 5 in use before the pin.
    ASSERT_EQ(DecideUntilMoved(kOverload, 100), 0);
    EXPECT_EQ(EncodeOne(), 7) << "a pinned encoder is out of the controller's reach";
    ASSERT_EQ(KovAudioCodecPinEncoderComplexity(m_enc.get(), -1), 0);
    EXPECT_EQ(EncodeOne(), 0);
    EXPECT_EQ(KovAudioCodecThreadLastComplexity(), 0);
    // Another thread made no packet: it has no last complexity of its own.
    int other = 0;
    // `other` starts at 0, a valid complexity, so the -1 can only have come from the thread. The
    // join makes the value ready to read.
    std::thread([&other] { other = KovAudioCodecThreadLastComplexity(); }).join();
    EXPECT_EQ(other, -1);
    for (const int bad : {-2, 11}) {
        EXPECT_EQ(KovAudioCodecPinEncoderComplexity(m_enc.get(), bad), -2);
    }
    EXPECT_EQ(EncodeOne(), 0) << "a refused pin changes nothing";
    std::unique_ptr<AudioEncoder> pcm(KovAudioCodecFactory::CreateEncoder(kKovCodecPcm));
    // -1 means there is no Opus encoder to pin, for a PCM encoder as for null; -2 above means the
    // complexity itself was out of range.
    EXPECT_EQ(KovAudioCodecPinEncoderComplexity(pcm.get(), 5), -1);
    EXPECT_EQ(KovAudioCodecPinEncoderComplexity(nullptr, 5), -1);
}

TEST_F(KovCodecAdaptiveTest, OnlyOpusEncodersReportAComplexity)
{
    std::unique_ptr<AudioEncoder> pcm(KovAudioCodecFactory::CreateEncoder(kKovCodecPcm));
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(KovAudioCodecEncoderComplexity(pcm.get()), -1);
    EXPECT_EQ(KovAudioCodecEncoderComplexity(nullptr), -1);
}

// A null value removes the variable, so a row can test the default even when the test run
// inherited a setting. On Windows, _putenv_s removes a variable when given an empty value.
void SetEnv(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// The environment is read at the library's first use, so each case runs in a
// child that re-executes the test binary. Exit code: the starting level times
// 16 plus the level after overloaded windows.
TEST(KovCodecAdaptiveEnvTest, EnvironmentSetsTheSwitchAndTheBounds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* adaptive;
        const char* lo;
        const char* hi;
        int start, loaded;
    };
    // Unset variables give on with bounds 0..5, so the level starts at 5 and falls to 0. "0"
    // switches adaptation off and holds the maximum: 5, or 8 with bounds 0..8. "yes" leaves it on.
    // A minimum of 3 alone stops the fall at 3, and a maximum of 3 alone starts it there. The
    // pairs 6..2 and -1..11 are invalid and behave like the default bounds.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, 5, 0}, {"0", nullptr, nullptr, 5, 5}, {"1", nullptr, nullptr, 5, 0},
        {"yes", nullptr, nullptr, 5, 0},   {"0", "0", "8", 8, 8},         {nullptr, "3", nullptr, 5, 3},
        {nullptr, nullptr, "3", 3, 0},     {nullptr, "6", "2", 5, 0},     {nullptr, "-1", "11", 5, 0},
        {nullptr, "x", "", 5, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.adaptive ? r.adaptive : "-") + " " + (r.lo ? r.lo : "-") + " " +
                     (r.hi ? r.hi : "-"));
        // The variables are set inside the child, before its first call into the library, and so
        // never reach the parent or the next row. Both levels travel in one exit code: 5 and 3
        // give 5 * 16 + 3 = 83. Even 10 and 10 would give 170, which fits the 8 bits a POSIX exit
        // status keeps.
        EXPECT_EXIT(
            {
                SetEnv("KOV_CODEC_ADAPTIVE", r.adaptive);
                SetEnv("KOV_CODEC_COMPLEXITY_MIN", r.lo);
                SetEnv("KOV_CODEC_COMPLEXITY_MAX", r.hi);
                const int start = KovAudioCodecComplexityInUse();
                int level = start;
                for (int i = 0; i < 100; ++i) {
                    // Every decision is made, without stopping at the first change, so the last
                    // level shows where lasting overload ends up.
                    level = KovAudioCodecDecideOnLoad(kOverload);
                }
                std::exit(start * 16 + level);
            },
            ::testing::ExitedWithCode(r.start * 16 + r.loaded), "");
    }
}

}  // namespace

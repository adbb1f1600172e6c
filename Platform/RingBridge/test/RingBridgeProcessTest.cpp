// A second process attaches to a session's rings by session id and name. The
// parent side is the same on every OS; RingBridgeTestChild.h starts the child.
#include <algorithm>
#include <chrono>
#include <vector>

#include "RingBridgeTestChild.h"
#include "RingBridgeTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovtest::ChildPatternByte;
using kovtest::ChildProcess;
using kovtest::kChildExchangeBytes;
using kovtest::RingFixture;

constexpr int kRaceRounds = 16;

class RingBridgeProcess : public RingFixture {};

TEST_F(RingBridgeProcess, SecondProcessExchangesDataBothWays)
{
    const int sid = NewSession();
    ChildProcess child;
    ASSERT_TRUE(child.StartExchange(sid));
    void* play = OpenApp(sid, "ForkPlay");
    void* rec = OpenApp(sid, "ForkRecord", kDaxWaveDirectionRecord);
    ASSERT_TRUE(play != nullptr && rec != nullptr) << "open failed";
    unsigned pair[2] = {0, 0};
    EXPECT_TRUE(kovtest::WaitFor([&] {
        DaxWaveAppMappingGetWaveStatus(rec, pair);
        return pair[0] == 1;
    })) << "the child's capture never showed";

    std::vector<unsigned char> buf(5000);
    unsigned received = 0;
    bool exact = true;
    const auto deadline = Clock::now() + kovtest::kChildLimit;
    while (received < kChildExchangeBytes && Clock::now() < deadline) {
        unsigned got = 0;
        ASSERT_EQ(0, DaxWaveAppMappingRead(play, buf.data(), 3840, &got));
        for (unsigned i = 0; i < got; ++i) {
            exact = exact && buf[i] == ChildPatternByte(received + i, 1);
        }
        received += got;
    }
    EXPECT_EQ(kChildExchangeBytes, received);
    EXPECT_TRUE(exact);

    unsigned sent = 0;
    while (sent < kChildExchangeBytes && Clock::now() < deadline) {
        const unsigned len = std::min(3840u, kChildExchangeBytes - sent);
        for (unsigned i = 0; i < len; ++i) {
            buf[i] = ChildPatternByte(sent + i, 2);
        }
        unsigned written = 0;
        ASSERT_EQ(0, DaxWaveAppMappingWrite(rec, buf.data(), len, &written));
        sent += written;
    }
    EXPECT_EQ(kChildExchangeBytes, sent);
    EXPECT_EQ(0, child.Wait());
    ASSERT_EQ(0, DaxWaveAppMappingGetWaveStatus(rec, pair));
    EXPECT_EQ(0u, pair[0]) << "closing capture in the child clears the status";
}

// Both processes open the same new objects at the same moment: exactly one
// creates each, and both end up on the same ring.
TEST_F(RingBridgeProcess, CreationRaceOfTwoProcesses)
{
    const int sid = NewSession();
    for (int round = 0; round < kRaceRounds; ++round) {
        ChildProcess child;
        const bool started = child.StartRace(sid, round);
        const bool released = child.ReleaseRace();
        void* handles[kovtest::kChildRaceNames] = {};
        for (int k = 0; k < kovtest::kChildRaceNames; ++k) {
            handles[k] = OpenApp(sid, kovtest::ChildRaceName(round, k).c_str());
        }
        const int code = child.Wait();
        ASSERT_TRUE(started) << "round " << round;
        ASSERT_TRUE(released) << "round " << round;
        EXPECT_EQ(0, code) << "round " << round;
        for (int k = 0; k < kovtest::kChildRaceNames; ++k) {
            ASSERT_NE(nullptr, handles[k]);
            unsigned marker = 0;
            unsigned got = 0;
            ASSERT_EQ(0, DaxWaveAppMappingRead(handles[k], &marker, sizeof marker, &got));
            EXPECT_EQ(sizeof marker, got) << "round " << round << " name " << k;
            EXPECT_EQ(static_cast<unsigned>(round * 100 + k), marker);
        }
    }
}

}  // namespace

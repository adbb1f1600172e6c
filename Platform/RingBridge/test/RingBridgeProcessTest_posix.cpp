// A second process attaches to a session's rings by session id and name. The
// child is a plain fork of the single-threaded test process that calls only
// the library and leaves with _exit.
#include <signal.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "RingBridgeTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovtest::RingFixture;

constexpr unsigned kExchangeBytes = 1u << 20;  // twice the capacity: flow control and wrap
constexpr auto kChildLimit = std::chrono::seconds(30);

unsigned char PatternByte(unsigned offset, unsigned salt)
{
    return static_cast<unsigned char>((offset + salt) % 251);
}

// Waits for the child; its exit code, or -1 when it had to be killed or died.
int WaitChild(pid_t pid)
{
    const auto deadline = Clock::now() + kChildLimit + std::chrono::seconds(10);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Child side of the exchange: the speaker plays pattern 1, the microphone must
// receive pattern 2. Returns the exit code (0 = all bytes as expected).
int ChildExchange(int sid)
{
    static unsigned char buf[4096];
    const auto deadline = Clock::now() + kChildLimit;
    void* play = nullptr;
    void* rec = nullptr;
    if (DaxWaveDeviceOpen(sid, "ForkPlay", &play) != 0 || DaxWaveDeviceOpen(sid, "ForkRecord", &rec) != 0) {
        return 10;
    }
    if (DaxWaveDeviceSetCapture(rec, 1) != 0) {
        return 11;
    }
    for (unsigned sent = 0; sent < kExchangeBytes;) {
        const unsigned len = kExchangeBytes - sent < sizeof buf ? kExchangeBytes - sent : sizeof buf;
        for (unsigned i = 0; i < len; ++i) {
            buf[i] = PatternByte(sent + i, 1);
        }
        unsigned written = 0;
        if (DaxWaveDeviceWrite(play, buf, len, &written) != 0 || Clock::now() >= deadline) {
            return 12;
        }
        sent += written;
        if (written == 0) {
            sched_yield();
        }
    }
    for (unsigned received = 0; received < kExchangeBytes;) {
        unsigned got = 0;
        if (DaxWaveDeviceRead(rec, buf, sizeof buf, &got) != 0 || Clock::now() >= deadline) {
            return 13;
        }
        for (unsigned i = 0; i < got; ++i) {
            if (buf[i] != PatternByte(received + i, 2)) {
                return 14;
            }
        }
        received += got;
        if (got == 0) {
            sched_yield();
        }
    }
    return DaxWaveDeviceSetCapture(rec, 0) == 0 ? 0 : 15;
}

class RingBridgeProcess : public RingFixture {};

TEST_F(RingBridgeProcess, SecondProcessExchangesDataBothWays)
{
    const int sid = NewSession();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(ChildExchange(sid));
    }
    void* play = OpenApp(sid, "ForkPlay");
    void* rec = OpenApp(sid, "ForkRecord", kDaxWaveDirectionRecord);
    if (play == nullptr || rec == nullptr) {
        kill(pid, SIGKILL);
        WaitChild(pid);
        FAIL() << "open failed";
    }
    unsigned pair[2] = {0, 0};
    EXPECT_TRUE(kovtest::WaitFor([&] {
        DaxWaveAppMappingGetWaveStatus(rec, pair);
        return pair[0] == 1;
    })) << "the child's capture never showed";

    std::vector<unsigned char> buf(5000);
    unsigned received = 0;
    bool exact = true;
    const auto deadline = Clock::now() + kChildLimit;
    while (received < kExchangeBytes && Clock::now() < deadline) {
        unsigned got = 0;
        ASSERT_EQ(0, DaxWaveAppMappingRead(play, buf.data(), 3840, &got));
        for (unsigned i = 0; i < got; ++i) {
            exact = exact && buf[i] == PatternByte(received + i, 1);
        }
        received += got;
    }
    EXPECT_EQ(kExchangeBytes, received);
    EXPECT_TRUE(exact);

    unsigned sent = 0;
    while (sent < kExchangeBytes && Clock::now() < deadline) {
        const unsigned len = std::min(3840u, kExchangeBytes - sent);
        for (unsigned i = 0; i < len; ++i) {
            buf[i] = PatternByte(sent + i, 2);
        }
        unsigned written = 0;
        ASSERT_EQ(0, DaxWaveAppMappingWrite(rec, buf.data(), len, &written));
        sent += written;
    }
    EXPECT_EQ(kExchangeBytes, sent);
    EXPECT_EQ(0, WaitChild(pid));
    ASSERT_EQ(0, DaxWaveAppMappingGetWaveStatus(rec, pair));
    EXPECT_EQ(0u, pair[0]) << "closing capture in the child clears the status";
}

constexpr int kRaceRounds = 16;
constexpr int kRaceNames = 8;

void RaceName(char* out, std::size_t cap, int round, int k)
{
    std::snprintf(out, cap, "Race%d_%d", round, k);
}

// Child side of one round: waits for the start byte, then opens and writes its marker.
int ChildRace(int sid, int round, int startFd)
{
    char start = 0;
    if (read(startFd, &start, 1) != 1) {
        return 20;
    }
    for (int k = 0; k < kRaceNames; ++k) {
        char name[32];
        RaceName(name, sizeof name, round, k);
        void* h = nullptr;
        if (DaxWaveDeviceOpen(sid, name, &h) != 0) {
            return 21;
        }
        const unsigned marker = static_cast<unsigned>(round * 100 + k);
        unsigned written = 0;
        if (DaxWaveDeviceWrite(h, &marker, sizeof marker, &written) != 0 || written != sizeof marker) {
            return 22;
        }
    }
    return 0;
}

// Both processes open the same new objects at the same moment: exactly one
// creates each, and both end up on the same ring.
TEST_F(RingBridgeProcess, CreationRaceOfTwoProcesses)
{
    const int sid = NewSession();
    for (int round = 0; round < kRaceRounds; ++round) {
        int start[2];
        ASSERT_EQ(0, pipe(start));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            _exit(ChildRace(sid, round, start[0]));
        }
        close(start[0]);
        ASSERT_EQ(1, write(start[1], "g", 1));
        close(start[1]);
        void* handles[kRaceNames] = {};
        for (int k = 0; k < kRaceNames; ++k) {
            char name[32];
            RaceName(name, sizeof name, round, k);
            handles[k] = OpenApp(sid, name);
        }
        EXPECT_EQ(0, WaitChild(pid)) << "round " << round;
        for (int k = 0; k < kRaceNames; ++k) {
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

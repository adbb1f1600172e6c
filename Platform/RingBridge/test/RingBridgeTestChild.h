// The second process of the two-process ring tests. The parent side is written
// once (RingBridgeProcessTest.cpp); how the child starts is per OS: on POSIX a
// plain fork of the single-threaded test process that calls only the library
// and leaves with _exit, on Windows (no fork) the program RingBridgeTestChild
// beside the test executable, started with a command line.
#ifndef RING_BRIDGE_TEST_CHILD_H
#define RING_BRIDGE_TEST_CHILD_H

#include <chrono>
#include <string>

namespace kovtest {

// What both sides of the two-process exchange agree on.
constexpr unsigned kChildExchangeBytes = 1u << 20;  // twice the capacity: flow control and wrap
constexpr auto kChildLimit = std::chrono::seconds(30);
constexpr int kChildRaceNames = 8;

inline unsigned char ChildPatternByte(unsigned offset, unsigned salt)
{
    return static_cast<unsigned char>((offset + salt) % 251);
}

inline std::string ChildRaceName(int round, int k)
{
    return "Race" + std::to_string(round) + "_" + std::to_string(k);
}

// The child's work, the same on every OS; each returns the child's exit code
// (0: everything as expected, anything else names the step that failed).
// The device side of a two-way exchange: the speaker plays pattern 1, the
// microphone must receive pattern 2.
int ChildExchange(int sid);
// One round of the creation race, once the start signal came: opens the
// round's rings on the device side and writes a marker to each.
int ChildRace(int sid, int round);

// A running child; its OS handles are owned, and a child still running at
// destruction is killed.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts a child that runs ChildExchange(sid) in this process's namespace;
    // false when it cannot be started.
    bool StartExchange(int sid);
    // Starts a child that waits (at most kChildLimit) for ReleaseRace, then
    // runs ChildRace(sid, round).
    bool StartRace(int sid, int round);
    // Gives the race child its start signal; false when it could not be given.
    bool ReleaseRace();
    // Its exit code, or -1 when it had to be killed after `limit`, died or never started.
    int Wait(std::chrono::milliseconds limit = kChildLimit + std::chrono::seconds(10));

#if defined(_WIN32)
    // Starts RingBridgeTestChild with `args` (see RingBridgeChildMain_windows.cpp).
    bool Start(const std::string& args);

private:
    void* m_process = nullptr;
    void* m_start = nullptr;  // the race's start event
#else
private:
    int m_pid = -1;
    int m_startFd = -1;  // write end of the race's start pipe
#endif
};

}  // namespace kovtest

#endif  // RING_BRIDGE_TEST_CHILD_H

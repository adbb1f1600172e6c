// Windows: the second process of the ring tests is the program
// RingBridgeTestChild beside the test executable (there is no fork). The parent
// starts it with a command line and waits for its exit code.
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

// A running child program; the process handle is owned.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts RingBridgeTestChild with `args`; false when it cannot be started.
    bool Start(const std::string& args);
    // Its exit code, or -1 when it had to be killed after `limit` or never started.
    int Wait(std::chrono::milliseconds limit = kChildLimit + std::chrono::seconds(10));

private:
    void* m_process = nullptr;
};

}  // namespace kovtest

#endif  // RING_BRIDGE_TEST_CHILD_H

// Shared pieces of the ring library tests: the process's own namespace,
// session clean-up, zero-padded name buffers and bounded waits.
#ifndef RING_BRIDGE_TEST_SUPPORT_H
#define RING_BRIDGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "RingBridgeTestNamespace.h"

namespace kovtest {

using NameBuffer = std::array<char, 256>;

// The 256-byte zero-padded buffer the plug-in passes (the text cut to 255 bytes).
inline NameBuffer Name(const char* text)
{
    NameBuffer buf{};
    std::memcpy(buf.data(), text, strnlen(text, buf.size() - 1));
    return buf;
}

// Where the session's object (device null) or a ring of it lives in the current namespace.
inline std::string ObjectPath(int sid, const char* device)
{
    char path[4096];
    EXPECT_EQ(0, DaxWaveObjectPath(sid, device, path, sizeof path));
    return path;
}

// Polls `done` until it holds or `limit` passes; true when it held.
template <typename Pred> bool WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every test runs in the process's own namespace and removes the sessions it used.
class RingFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, DaxWaveSetNamespace(TestNamespace().c_str())); }
    void TearDown() override
    {
        for (int sid : m_sessions) {
            DaxWaveRemove(sid);
        }
    }

    // A session id no other test of this process uses.
    int NewSession()
    {
        static int next = 100;
        m_sessions.push_back(next);
        return next++;
    }

    void* OpenApp(int sid, const char* name, int direction = kDaxWaveDirectionPlay)
    {
        NameBuffer n = Name(name);
        void* h = nullptr;
        EXPECT_EQ(0, DaxWaveAppMappingOpen(sid, n.data(), direction, &h)) << name;
        EXPECT_NE(nullptr, h) << name;
        return h;
    }

    void* OpenDevice(int sid, const char* name)
    {
        void* h = nullptr;
        EXPECT_EQ(0, DaxWaveDeviceOpen(sid, name, &h)) << name;
        EXPECT_NE(nullptr, h) << name;
        return h;
    }

    static unsigned Level(void* h)
    {
        unsigned bytes = 0;
        EXPECT_EQ(0, DaxWaveAppMappingDataOfBuffer(h, &bytes));
        return bytes;
    }

private:
    std::vector<int> m_sessions;
};

}  // namespace kovtest

#endif  // RING_BRIDGE_TEST_SUPPORT_H

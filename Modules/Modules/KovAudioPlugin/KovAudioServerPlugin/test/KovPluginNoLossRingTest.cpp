// No microphone data lost in ring mode: numbered PCM packets of every size
// (codec 0) handed to the recording path reach the recording ring exactly
// once and in order while an application reads the ring at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovPacketHarness.h"
#include "KovTestSession.h"

namespace {

constexpr uint32_t kPackets = 2000;

// A microphone packet whose frames carry the numbers first, first + 1, ...
// (one 32-bit number per 16-bit stereo frame).
std::vector<unsigned char> Numbered(uint32_t first, uint32_t frames)
{
    std::vector<uint32_t> numbers(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        numbers[i] = first + i;
    }
    return KovHarnessPacket(kKovPacketMarkerPlay, reinterpret_cast<const char*>(numbers.data()), frames * 4);
}

TEST(RecordNoLoss, EveryMicrophonePacketReachesTheRingOnceAndInOrder)
{
    KovTestUseOwnRingNamespace();
    KovPacketHarness h(0);
    ASSERT_TRUE(h.Ready());
    void* mic = nullptr;
    ASSERT_EQ(DaxWaveDeviceOpen(h.ctx.sessionId, "MixerRecordDevice", &mic), 0);
    DaxWaveDeviceSetCapture(mic, 1);

    std::mt19937 rng(7);
    std::vector<uint32_t> sizes(kPackets);
    uint64_t total = 0;
    for (auto& frames : sizes) {
        frames = 1 + rng() % 960;
        total += frames;
    }

    // The application: reads whatever is there until it has every byte.
    std::vector<char> heard;
    heard.reserve(static_cast<size_t>(total) * 4);
    std::atomic<uint64_t> heardBytes{0};  // written by the application thread only
    std::atomic<bool> stop{false};
    std::thread application([&] {
        std::vector<char> buf(16384);
        while (!stop && heard.size() < total * 4) {
            unsigned got = 0;
            DaxWaveDeviceRead(mic, buf.data(), static_cast<unsigned>(buf.size()), &got);
            heard.insert(heard.end(), buf.begin(), buf.begin() + got);
            heardBytes = heard.size();
            if (got == 0) {
                std::this_thread::yield();
            }
        }
    });

    // The host: one packet at a time, never more than the ring can take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint32_t next = 0;
    bool inTime = true;
    for (uint32_t p = 0; p < kPackets && inTime; ++p) {
        while (h.MicrophoneUnread() + sizes[p] * 4 > kDaxWaveRingCapacity) {
            inTime = std::chrono::steady_clock::now() < deadline;
            if (!inTime) {
                break;
            }
            std::this_thread::yield();
        }
        EXPECT_EQ(h.RecordPacket(Numbered(next, sizes[p])), 0);
        next += sizes[p];
    }
    while (inTime && h.MicrophoneUnread() > 0) {
        inTime = std::chrono::steady_clock::now() < deadline;
        std::this_thread::yield();
    }
    const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heardBytes < total * 4 && std::chrono::steady_clock::now() < readUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    application.join();
    ASSERT_TRUE(inTime);

    ASSERT_EQ(heard.size(), total * 4);
    std::vector<uint32_t> numbers(static_cast<size_t>(total));
    std::memcpy(numbers.data(), heard.data(), heard.size());
    for (uint32_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], i) << "frame " << i;
    }
}

}  // namespace

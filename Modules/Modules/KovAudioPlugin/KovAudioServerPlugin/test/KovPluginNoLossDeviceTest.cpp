// No data lost, both directions, in device mode (the only mode in which a
// whole session can run codec 0, so that every sample can be numbered): a
// numbered stream played into the speaker reaches the host, and numbered
// microphone packets reach the recording device, exactly once and in order,
// across a long run of connects and disconnects with both workers running.
// Nothing on these paths drops data in device mode (an idle play thread
// leaves the device library alone, and connect and disconnect only tell it),
// so the whole of both streams must arrive, not only what was played while
// connected.
// Device mode is process-wide and never set back: a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KovAuidoServerDevice.h"
#include "KovLogCapture.h"
#include "KovTestSession.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFramesPerPacket = 960;  // 20 ms of 48 kHz stereo 16-bit
constexpr auto kRun = std::chrono::seconds(10);
constexpr auto kPace = std::chrono::milliseconds(20);

// 20 ms of PCM whose frames carry first, first + 1, ... (one 32-bit number per frame).
std::vector<char> NumberedPcm(uint32_t first)
{
    std::vector<char> pcm(kFramesPerPacket * 4);
    for (uint32_t i = 0; i < kFramesPerPacket; ++i) {
        const uint32_t n = first + i;
        std::memcpy(pcm.data() + i * 4, &n, 4);
    }
    return pcm;
}

std::vector<uint32_t> Numbers(const unsigned char* bytes, size_t n)
{
    std::vector<uint32_t> out(n / 4);
    std::memcpy(out.data(), bytes, out.size() * 4);
    return out;
}

// Where a received stream first breaks "0, 1, 2, ... total - 1": a duplicate,
// a step back, a gap, or a missing tail. Empty when the stream is whole.
std::string FirstBreak(const std::vector<uint32_t>& got, uint32_t total)
{
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != i) {
            const char* what = got[i] < i ? "duplicate or step back" : "gap";
            return std::string(what) + " at position " + std::to_string(i) + ": " + std::to_string(got[i]);
        }
    }
    if (got.size() != total) {
        return "received " + std::to_string(got.size()) + " of " + std::to_string(total);
    }
    return "";
}

class NoLossDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        KovTestUseOwnRingNamespace();
        KovTestPublishPolicy(1, 1, 1);
        KovAuidoServerDeviceSetDriverMode(1);
        KovAuidoServerDeviceReset();
        AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
        c.playCodec = 0;
        c.recordCodec = 0;
        KovAuidoServerDeviceSetCfg(&c);
    }
    void TearDown() override { KovAuidoServerDeviceSetCfg(nullptr); }
};

TEST_F(NoLossDevice, BothStreamsArriveOnceAndInOrderAcrossConnectsAndDisconnects)
{
    KovTestSession s(0);
    ASSERT_EQ(s.loadResult, 0);
    ASSERT_TRUE(g_audioDriverMode);

    // The application playing: one numbered packet every 20 ms.
    std::atomic<bool> stopPlaying{false};
    std::atomic<uint32_t> played{0};  // packets queued, written by the player only
    std::thread player([&] {
        auto next = Clock::now();
        while (!stopPlaying) {
            const std::vector<char> pcm = NumberedPcm(played * kFramesPerPacket);
            if (KovAuidoServerDevicePlay(pcm.data(), static_cast<int>(pcm.size())) != static_cast<int>(pcm.size())) {
                break;  // a full queue would lose data of its own accord
            }
            ++played;
            next += kPace;
            std::this_thread::sleep_until(next);
        }
    });
    // The application recording: takes whatever the device holds.
    std::atomic<bool> stopRecording{false};
    std::vector<char> recorded;
    std::atomic<size_t> recordedBytes{0};  // written by the recorder only
    std::thread recorder([&] {
        std::vector<char> buf(65536);
        while (!stopRecording) {
            unsigned got = 0;
            KovAuidoServerDeviceTakeRecorded(buf.data(), static_cast<unsigned>(buf.size()), &got);
            recorded.insert(recorded.end(), buf.begin(), buf.begin() + got);
            recordedBytes = recorded.size();
            if (got == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });

    // The host: connects and disconnects at random moments while the client
    // sends one numbered microphone packet every 20 ms, in every state.
    std::mt19937 rng(11);
    uint32_t sent = 0;
    int connects = 0;
    const auto end = Clock::now() + kRun;
    auto nextPacket = Clock::now();
    bool connected = false;
    auto nextSwitch = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() >= nextSwitch) {
            ASSERT_EQ(connected ? s.Disconnect() : s.Connect(), 0);
            connected = !connected;
            connects += connected ? 1 : 0;
            nextSwitch = Clock::now() + std::chrono::milliseconds(connected ? 200 + rng() % 600 : 50 + rng() % 250);
        }
        std::vector<unsigned char> packet(13, 0);
        packet[0] = 0xA1;
        packet[1] = 0xA1;
        const std::vector<char> pcm = NumberedPcm(sent * kFramesPerPacket);
        packet.insert(packet.end(), pcm.begin(), pcm.end());
        ASSERT_EQ(s.host.Deliver(0x140A, packet.data(), static_cast<uint32_t>(packet.size())), 0);
        ++sent;
        nextPacket += kPace;
        std::this_thread::sleep_until(nextPacket);
    }
    stopPlaying = true;
    player.join();
    if (!connected) {
        ASSERT_EQ(s.Connect(), 0);
    }
    const uint32_t playedPackets = played;
    const uint32_t playedFrames = playedPackets * kFramesPerPacket;
    EXPECT_TRUE(s.host.WaitForCount(0x1405, playedPackets, std::chrono::seconds(30)));
    EXPECT_TRUE(
        s.host.WaitFor([&] { return recordedBytes >= size_t{sent} * kFramesPerPacket * 4; }, std::chrono::seconds(30)));
    stopRecording = true;
    recorder.join();
    EXPECT_EQ(s.Unload(), 0);
    EXPECT_GE(connects, 5);
    EXPECT_GT(playedPackets, 100u);

    // Playback: whole packets, one after the other.
    std::vector<uint32_t> heard;
    for (const auto& m : s.host.MessagesOfType(0x1405)) {
        ASSERT_EQ(m.header.length, 13u + kFramesPerPacket * 4);
        const std::vector<uint32_t> n = Numbers(m.payload.data() + 13, m.payload.size() - 13);
        heard.insert(heard.end(), n.begin(), n.end());
    }
    EXPECT_EQ(FirstBreak(heard, playedFrames), "");

    // Recording: every packet the client sent.
    const std::vector<uint32_t> got = Numbers(reinterpret_cast<const unsigned char*>(recorded.data()), recorded.size());
    EXPECT_EQ(FirstBreak(got, sent * kFramesPerPacket), "");
}

}  // namespace

// A playback ring whose other side keeps rewriting it: the play path reads
// short again and again, and the lines it writes about it stay few.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

#include "DaxWaveHostControl.h"
#include "KovPluginFixture.h"
#include "KovQuietSession.h"

namespace {

constexpr std::size_t kObjectBytes = 256 + kDaxWaveRingCapacity;  // control block and data
constexpr std::size_t kWritePosAt = 64;
constexpr std::size_t kReadPosAt = 128;

size_t ShortReadLines(const KovLogCapture& log)
{
    size_t n = 0;
    for (const std::string& text : log.Texts()) {
        n += text.rfind("audio svr get pcm data failed. ret[", 0) == 0 ? 1 : 0;
    }
    return n;
}

class PlayPathDamagedRing : public KovPluginFixture {};

TEST_F(PlayPathDamagedRing, ShortReadLinesAreLimited)
{
    KovLogCapture log;
    KovQuietSession q(log);
    ASSERT_TRUE(q.ready);
    char name[4096];
    ASSERT_EQ(0, DaxWaveObjectPath(q.s.host.ctx.sessionId, "MixerPlayDevice", name, sizeof name));
    const int fd = open(name, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name;
    void* mapped = mmap(nullptr, kObjectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, mapped);
    auto* bytes = static_cast<unsigned char*>(mapped);
    auto* writePos = reinterpret_cast<std::atomic<std::uint64_t>*>(bytes + kWritePosAt);
    auto* readPos = reinterpret_cast<std::atomic<std::uint64_t>*>(bytes + kReadPosAt);

    // The peer: a packet is there, then it is not, as fast as it can.
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop.load()) {
            const std::uint64_t r = readPos->load();
            writePos->store(r + 8000);
            writePos->store(r);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        q.PlayPass();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop.store(true);
    peer.join();
    munmap(mapped, kObjectBytes);

    // A burst of 10, then one a second, each with the line counting those held back.
    const size_t lines = ShortReadLines(log);
    EXPECT_LE(lines, 10u + static_cast<size_t>(seconds) + 1u) << "over " << seconds << " s";
    std::cout << "[ INFO     ] " << lines << " short-read lines in " << seconds << " s\n";
}

}  // namespace

// A ring whose control block another process rewrote: every call stays inside
// the ring and answers sensibly, and the side that meets the damage repairs it
// through its own position, so the stream works again afterwards.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RingBridgeTestSupport.h"

namespace {

using kovtest::RingFixture;

constexpr std::size_t kControlBytes = 256;
constexpr std::size_t kObjectBytes = kControlBytes + kDaxWaveRingCapacity;
// Offsets of the positions in the control block (the shared layout).
constexpr std::size_t kWritePosAt = 64;
constexpr std::size_t kDropPosAt = 72;
constexpr std::size_t kReadPosAt = 128;

class RingBridgeDamage : public RingFixture {
protected:
    // The ring's object mapped as a peer maps it.
    unsigned char* MapAsPeer(int sid, const char* device)
    {
        const std::string name = kovtest::ObjectPath(sid, device);
        const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        if (fd < 0) {
            return nullptr;
        }
        void* p = mmap(nullptr, kObjectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(MAP_FAILED, p);
        return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }

    static void Put64(unsigned char* control, std::size_t at, std::uint64_t v) { std::memcpy(control + at, &v, 8); }
};

// Positions a peer may write, each against the positions it leaves alone.
TEST_F(RingBridgeDamage, EveryCallStaysInBoundsWhateverThePositionsSay)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerPlayDevice");
    void* dev = OpenDevice(sid, "MixerPlayDevice");
    unsigned char* peer = MapAsPeer(sid, "MixerPlayDevice");
    ASSERT_NE(nullptr, peer);
    const std::uint64_t cap = kDaxWaveRingCapacity;
    const std::uint64_t values[] = {
        0, 1, cap - 1, cap, cap + 1, 2 * cap, UINT64_MAX, UINT64_MAX - cap, 0x8000000000000000ull, 12345};
    std::vector<unsigned char> buf(2 * kDaxWaveRingCapacity);
    std::mt19937_64 random(7);
    for (std::uint64_t w : values) {
        for (std::uint64_t r : values) {
            for (int extra = 0; extra < 3; ++extra) {
                const std::uint64_t d = extra == 0 ? r : extra == 1 ? w : random();
                Put64(peer, kWritePosAt, w);
                Put64(peer, kReadPosAt, r);
                Put64(peer, kDropPosAt, d);
                unsigned level = 0xFFFFFFFF;
                ASSERT_EQ(0, DaxWaveAppMappingDataOfBuffer(app, &level));
                EXPECT_LE(level, kDaxWaveRingCapacity);
                unsigned got = 0xFFFFFFFF;
                const unsigned len = static_cast<unsigned>(buf.size());
                ASSERT_EQ(0, DaxWaveAppMappingRead(app, buf.data(), len, &got));
                EXPECT_LE(got, kDaxWaveRingCapacity);
                unsigned written = 0xFFFFFFFF;
                ASSERT_EQ(0, DaxWaveDeviceWrite(dev, buf.data(), len, &written));
                EXPECT_LE(written, kDaxWaveRingCapacity);
                ASSERT_EQ(0, DaxWaveAppMappingDataOfBuffer(app, &level));
                EXPECT_LE(level, kDaxWaveRingCapacity);
            }
        }
    }
    // Both sides reset their own positions: the stream is exact again.
    ASSERT_EQ(0, DaxWaveAppMappingReadPositionEqualToWritePosition(app));
    const std::vector<unsigned char> sent = {1, 2, 3, 4, 5};
    unsigned n = 0;
    ASSERT_EQ(0, DaxWaveDeviceWrite(dev, sent.data(), 5, &n));
    EXPECT_EQ(5u, n);
    std::vector<unsigned char> back(5);
    ASSERT_EQ(0, DaxWaveAppMappingRead(app, back.data(), 5, &n));
    EXPECT_EQ(sent, back);
    munmap(peer, kObjectBytes);
}

// Positions on both sides of the line between what an honest pair of sides
// can reach and what only a damaged block says. Honest: the unread bytes
// start at the drop when it lies between the reader and the writer and the
// writer is at most one capacity past it (however far behind the reader is),
// else at the reader. Damaged: nothing counts as unread, the reader skips to
// the writer and the producer drops what it had.
struct PositionCase {
    const char* what;
    std::uint64_t r, d, w;
    unsigned level;      // 0 for a damaged block
    std::uint64_t from;  // where the unread bytes start
};

TEST_F(RingBridgeDamage, UnreadBytesFollowTheDropWhateverTheReaderSays)
{
    const std::uint64_t cap = kDaxWaveRingCapacity;
    const std::uint64_t b = 7 * cap + 1000;
    const std::uint64_t top = UINT64_MAX - 100;
    const PositionCase cases[] = {
        {"reader 4 capacities behind, writer a capacity past the drop", b, b + 3 * cap, b + 4 * cap,
         kDaxWaveRingCapacity, b + 3 * cap},
        {"writer one byte more past the drop", b, b + 3 * cap - 1, b + 4 * cap, 0, 0},
        {"reader behind a drop, 192000 bytes since", b, b + 2 * cap, b + 2 * cap + 192000, 192000, b + 2 * cap},
        {"drop at the reader, ring full", b, b, b + cap, kDaxWaveRingCapacity, b},
        {"drop at the reader, one byte over", b, b, b + cap + 1, 0, 0},
        {"drop behind the reader, ring full", b, b - 500, b + cap, kDaxWaveRingCapacity, b},
        {"drop behind the reader, one byte over", b, b - 500, b + cap + 1, 0, 0},
        {"reader ahead of the writer", b + 100, b, b + 50, 0, 0},
        {"positions past 2^64", top, top + 2 * cap, top + 2 * cap + 1000, 1000, top + 2 * cap},
    };
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerPlayDevice");
    void* dev = OpenDevice(sid, "MixerPlayDevice");
    unsigned char* peer = MapAsPeer(sid, "MixerPlayDevice");
    ASSERT_NE(nullptr, peer);
    unsigned char* data = peer + kControlBytes;
    std::vector<unsigned char> buf(cap + 100);
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto place = [&] {
            for (std::uint64_t at = 0; at < cap; ++at) {
                data[at] = static_cast<unsigned char>(at % 251);
            }
            Put64(peer, kWritePosAt, c.w);
            Put64(peer, kReadPosAt, c.r);
            Put64(peer, kDropPosAt, c.d);
        };
        place();
        unsigned level = 0xFFFFFFFF;
        ASSERT_EQ(0, DaxWaveAppMappingDataOfBuffer(app, &level));
        EXPECT_EQ(c.level, level);
        unsigned got = 0xFFFFFFFF;
        ASSERT_EQ(0, DaxWaveAppMappingRead(app, buf.data(), static_cast<unsigned>(buf.size()), &got));
        ASSERT_EQ(c.level, got);
        for (unsigned i = 0; i < got; ++i) {
            ASSERT_EQ(((c.from + i) % cap) % 251, buf[i]) << "byte " << i;
        }
        ASSERT_EQ(0, DaxWaveAppMappingDataOfBuffer(app, &level));
        EXPECT_EQ(0u, level);

        // The producer's view of the same block: room for what is not unread.
        place();
        unsigned written = 0xFFFFFFFF;
        ASSERT_EQ(0, DaxWaveDeviceWrite(dev, buf.data(), static_cast<unsigned>(buf.size()), &written));
        EXPECT_EQ(cap - c.level, written);
    }
    munmap(peer, kObjectBytes);
}

// A child rewrites the whole control block with random bytes without pause
// while this process streams through the ring: no call fails or waits, and
// every answer stays within the ring.
TEST_F(RingBridgeDamage, RandomRewritesWhileStreaming)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    void* dev = OpenDevice(sid, "MixerRecordDevice");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsigned char* peer = MapAsPeer(sid, "MixerRecordDevice");
        if (peer == nullptr) {
            _exit(1);
        }
        const char go = 1;
        if (write(ready[1], &go, 1) != 1) {
            _exit(1);
        }
        std::mt19937_64 random(11);
        for (;;) {
            for (std::size_t at = 0; at < kControlBytes; at += 8) {
                Put64(peer, at, random());
            }
        }
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(1, read(ready[0], &go, 1)) << "the rewriting child did not start";
    close(ready[0]);
    std::vector<unsigned char> buf(4096, 0x33);
    unsigned pair[2] = {};
    for (int i = 0; i < 20000; ++i) {
        unsigned n = 0xFFFFFFFF;
        ASSERT_EQ(0, DaxWaveAppMappingWrite(app, buf.data(), 4096, &n));
        ASSERT_LE(n, 4096u);
        ASSERT_EQ(0, DaxWaveDeviceRead(dev, buf.data(), 4096, &n));
        ASSERT_LE(n, 4096u);
        ASSERT_EQ(0, DaxWaveAppMappingDataOfBuffer(app, &n));
        ASSERT_LE(n, kDaxWaveRingCapacity);
        ASSERT_EQ(0, DaxWaveAppMappingGetWaveStatus(app, pair));
        if (i % 100 == 0) {
            ASSERT_EQ(0, DaxWaveAppMappingWritePositionEqualToReadPosition(app));
        }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

// Several threads on one ring for a bounded time: every byte arrives once and
// in order, resets only ever skip the stream forward.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RingBridgeTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovtest::RingFixture;

// The limit is tested before a write, so the writer can pass it by part of one chunk: with 1 byte
// to go, a 5120-byte write still goes through.
constexpr std::uint64_t kStreamLimit = 48ull << 20;
constexpr auto kRunTime = std::chrono::seconds(3);
// Added to the writer's stop time. It gives the reader time to empty the ring after the last
// write, and it ends the loop if bytes were lost and the totals can never match.
constexpr auto kDrainTime = std::chrono::seconds(30);

// Small deterministic generator of chunk sizes.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : m_state(seed) {}
    // Returns a value from lo to hi, both included. The low 8 bits of the state are dropped
    // because in a generator modulo 2^32 they repeat after short periods. With seed 1 the state
    // becomes 1015568748, shifted right 3967065, and Next(1, 5120) gives 1 + 3967065 % 5120 =
    // 4186. The range hi - lo + 1 must not wrap to 0.
    unsigned Next(unsigned lo, unsigned hi)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return lo + (m_state >> 8) % (hi - lo + 1);
    }

private:
    std::uint32_t m_state;
};

class RingBridgeStress : public RingFixture {};

TEST_F(RingBridgeStress, WriterAndReaderThreadsKeepEveryByteInOrder)
{
    const int sid = NewSession();
    void* dev = OpenDevice(sid, "MixerPlayDevice");
    void* app = OpenApp(sid, "MixerPlayDevice");
    // The pattern repeats every 251 bytes, so one buffer serves every offset.
    std::vector<unsigned char> source(251 * 24);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<unsigned char>(i % 251);
    }
    std::atomic<std::uint64_t> writtenTotal{0};
    std::atomic<bool> writerDone{false};
    std::atomic<bool> failed{false};
    const auto stopAt = Clock::now() + kRunTime;

    std::thread writer([&] {
        Lcg lcg(1);
        std::uint64_t offset = 0;
        while (offset < kStreamLimit && Clock::now() < stopAt && !failed.load()) {
            unsigned written = 0;
            const unsigned len = lcg.Next(1, 5120);
            // Starting at offset % 251 gives the right pattern for any offset: at 1000 it starts
            // at source[247], and 1000 % 251 is 247. The start is at most 250 and len at most
            // 5120, so the read ends within the 6024 bytes of source.
            if (DaxWaveDeviceWrite(dev, source.data() + offset % 251, len, &written) != 0 || written > len) {
                failed = true;
            }
            // Only accepted bytes count, so after a partial write the next chunk starts at the
            // first byte the ring did not take.
            offset += written;
            writtenTotal.store(offset, std::memory_order_release);
            if (written == 0) {
                std::this_thread::yield();
            }
        }
        // Set after the last store to writtenTotal, so a reader that sees it true also sees the
        // final total.
        writerDone = true;
    });

    // readTotal and badAt are plain variables: the reader thread alone uses them until join, which
    // makes them visible to the checks below.
    std::uint64_t readTotal = 0;
    std::uint64_t badAt = UINT64_MAX;
    std::thread reader([&] {
        Lcg lcg(2);
        std::vector<unsigned char> buf(5000);
        const auto drainUntil = stopAt + kDrainTime;
        while (!failed.load() && Clock::now() < drainUntil) {
            // The flag is loaded before the total. The other way round, the reader could match an
            // old total, then see the flag set after further writes, and leave with bytes unread.
            const bool done = writerDone.load();
            if (done && readTotal == writtenTotal.load(std::memory_order_acquire)) {
                break;
            }
            unsigned got = 0;
            if (DaxWaveAppMappingRead(app, buf.data(), lcg.Next(1, 5000), &got) != 0) {
                failed = true;
            }
            // Checking ends at the first mismatch, so badAt keeps the earliest wrong offset;
            // UINT64_MAX means none was found.
            for (unsigned i = 0; i < got && badAt == UINT64_MAX; ++i) {
                if (buf[i] != (readTotal + i) % 251) {
                    badAt = readTotal + i;
                    failed = true;
                }
            }
            readTotal += got;
            if (got == 0) {
                std::this_thread::yield();
            }
        }
    });
    writer.join();
    reader.join();

    EXPECT_FALSE(failed.load());
    EXPECT_EQ(UINT64_MAX, badAt) << "first wrong byte at stream offset " << badAt;
    EXPECT_GT(writtenTotal.load(), 0u);
    EXPECT_EQ(writtenTotal.load(), readTotal);
    EXPECT_EQ(0u, Level(app));
    RecordProperty("bytes", std::to_string(readTotal));
}

// Each 8-byte word carries its own index in the writer's stream (64 bits: a fast
// writer passes 2^32 words within the run). Every read and write is a multiple
// of 8 bytes, so positions stay word-aligned through resets.
TEST_F(RingBridgeStress, ResetsWhileRunningNeverTearOrReorder)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerRecordDevice", kDaxWaveDirectionRecord);
    void* dev = OpenDevice(sid, "MixerRecordDevice");
    // Bound on the indices the writer has handed to the ring: raised before each
    // write, never lowered, so every word a reader sees is below it.
    std::atomic<std::uint64_t> published{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<unsigned> resets{0};

    std::thread writer([&] {
        Lcg lcg(3);
        std::vector<std::uint64_t> words(640);
        std::uint64_t next = 0;
        std::uint64_t bound = 0;
        while (!stop.load()) {
            const unsigned count = lcg.Next(1, 640);
            for (unsigned i = 0; i < count; ++i) {
                words[i] = next + i;
            }
            // A partly accepted write leaves next below an earlier bound. With next 100 and count
            // 640 the bound is 740; if nothing was taken and the next count is 10, next + count is
            // only 110, and max keeps 740.
            bound = std::max(bound, next + count);
            // Must come before the write: the reader may get a word as soon as it is in the ring
            // and would otherwise find it at or above the bound.
            published.store(bound, std::memory_order_release);
            unsigned written = 0;
            if (DaxWaveAppMappingWrite(app, words.data(), count * 8, &written) != 0 || written % 8 != 0) {
                failed = true;
            }
            // Words the ring did not take are sent again under the same indices, so a full ring
            // causes no gap; gaps come from resets alone.
            next += written / 8;
            if (written == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::thread resetter([&] {
        while (!stop.load()) {
            // fetch_add returns the old count, so the calls alternate, beginning with the one that
            // moves the read position.
            const bool odd = resets.fetch_add(1) % 2 != 0;
            const int r = odd ? DaxWaveAppMappingWritePositionEqualToReadPosition(app)
                              : DaxWaveAppMappingReadPositionEqualToWritePosition(app);
            if (r != 0) {
                failed = true;
            }
            unsigned level = 0;
            unsigned pair[2] = {0, 0};
            // The level is sampled while the other threads move both positions, and must still be
            // whole words and no more than the capacity.
            if (DaxWaveAppMappingDataOfBuffer(app, &level) != 0 || level % 8 != 0 || level > kDaxWaveRingCapacity ||
                DaxWaveAppMappingGetWaveStatus(app, pair) != 0) {
                failed = true;
            }
            std::this_thread::yield();
        }
    });

    std::uint64_t seen = 0;
    std::uint64_t skips = 0;
    std::uint64_t last = 0;
    bool any = false;
    std::uint64_t bad = 0;
    Lcg lcg(4);
    std::vector<std::uint64_t> buf(640);
    const auto stopAt = Clock::now() + kRunTime;
    while (Clock::now() < stopAt && !failed.load()) {
        unsigned got = 0;
        if (DaxWaveDeviceRead(dev, buf.data(), lcg.Next(1, 640) * 8, &got) != 0 || got % 8 != 0) {
            failed = true;
            break;
        }
        // Loaded after the read, so it covers every word in buf. A bound taken before the read
        // could be too low for words written in between.
        const std::uint64_t limit = published.load(std::memory_order_acquire);
        for (unsigned i = 0; i < got / 8; ++i) {
            const std::uint64_t w = buf[i];
            // Indices must rise strictly, but may jump. After 41, a 42 is the normal case, 50 is a
            // skip left by a reset, and 41 or less is a repeated or reordered word.
            if ((any && w <= last) || w >= limit) {
                bad = w;
                failed = true;
                break;
            }
            // Counts jumps, not the words lost in them. The first word seen has no predecessor and
            // is never a skip.
            skips += any && w != last + 1 ? 1 : 0;
            last = w;
            any = true;
        }
        seen += got / 8;
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    // The writer and the resetter loop until this is set, so it has to precede the joins, also
    // when the loop above ended on a failure.
    stop = true;
    writer.join();
    resetter.join();

    EXPECT_FALSE(failed.load()) << "wrong word " << bad << " after " << last;
    EXPECT_GT(resets.load(), 0u);
    EXPECT_GT(seen, 0u);
    RecordProperty("words_seen", std::to_string(seen));
    RecordProperty("skips", std::to_string(skips));
    RecordProperty("resets", std::to_string(resets.load()));
}

// Several writers append 8-byte records {writer, sequence}; as every transfer is
// a multiple of 8 bytes, a record is never split, and the reader must see each
// writer's records exactly once and in order.
TEST_F(RingBridgeStress, ConcurrentWritersLoseNothing)
{
    const int sid = NewSession();
    void* app = OpenApp(sid, "MixerPlayDevice");
    void* dev = OpenDevice(sid, "MixerPlayDevice");
    constexpr unsigned kWriters = 3;
    constexpr std::uint32_t kRecordsEach = 400000;
    std::atomic<std::uint32_t> sent[kWriters] = {};
    std::atomic<unsigned> writersDone{0};
    std::atomic<bool> failed{false};
    const auto stopAt = Clock::now() + kRunTime;

    std::vector<std::thread> writers;
    for (unsigned id = 0; id < kWriters; ++id) {
        // id is captured by value because the loop changes it while the threads run.
        writers.emplace_back([&, id] {
            Lcg lcg(10 + id);
            std::vector<std::uint32_t> records(2 * 64);
            std::uint32_t seq = 0;
            // Writers alternate between the device and the app handle of the ring.
            void* h = id % 2 == 0 ? dev : app;
            while (seq < kRecordsEach && Clock::now() < stopAt && !failed.load()) {
                const unsigned count = lcg.Next(1, 64);
                for (unsigned i = 0; i < count; ++i) {
                    records[2 * i] = id;
                    records[2 * i + 1] = seq + i;
                }
                unsigned written = 0;
                const int r = h == dev ? DaxWaveDeviceWrite(h, records.data(), count * 8, &written)
                                       : DaxWaveAppMappingWrite(h, records.data(), count * 8, &written);
                if (r != 0 || written % 8 != 0) {
                    failed = true;
                }
                // Records that did not fit are built again with the same sequence numbers in the
                // next round, so a full ring leaves no gap for the reader to find.
                seq += written / 8;
                sent[id].store(seq, std::memory_order_release);
                if (written == 0) {
                    std::this_thread::yield();
                }
            }
            // Comes after the thread's last store to sent, so once the count reaches kWriters the
            // reader compares against final values.
            writersDone.fetch_add(1);
        });
    }

    std::uint32_t expected[kWriters] = {};
    std::vector<std::uint32_t> buf(2 * 512);
    const auto drainUntil = stopAt + kDrainTime;
    while (!failed.load() && Clock::now() < drainUntil) {
        if (writersDone.load() == kWriters) {
            bool all = true;
            for (unsigned id = 0; id < kWriters; ++id) {
                all = all && expected[id] == sent[id].load(std::memory_order_acquire);
            }
            if (all) {
                break;
            }
        }
        unsigned got = 0;
        if (DaxWaveAppMappingRead(app, buf.data(), 8 * 512, &got) != 0 || got % 8 != 0) {
            failed = true;
        }
        for (unsigned i = 0; i < got / 8 && !failed.load(); ++i) {
            const std::uint32_t id = buf[2 * i];
            // The id is checked first because it indexes expected. Records of different writers
            // may interleave freely; within one writer the next number must be exactly the
            // expected one, so a lost, repeated or reordered record fails here.
            if (id >= kWriters || buf[2 * i + 1] != expected[id]) {
                failed = true;
            } else {
                ++expected[id];
            }
        }
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    for (auto& t : writers) {
        t.join();
    }
    EXPECT_FALSE(failed.load());
    for (unsigned id = 0; id < kWriters; ++id) {
        EXPECT_GT(sent[id].load(), 0u) << id;
        EXPECT_EQ(sent[id].load(), expected[id]) << id;
        RecordProperty("records_" + std::to_string(id), std::to_string(expected[id]));
    }
}

}  // namespace

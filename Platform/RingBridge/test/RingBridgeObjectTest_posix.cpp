// POSIX-only checks of the ring library: a name buffer followed by a guard
// page, and shared memory objects made behind the library's back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "RingBridgeTestSupport.h"

namespace {

using kovtest::Name;
using kovtest::RingFixture;

class RingBridgeObjects : public RingFixture {};

// The control block that precedes a ring's data bytes.
constexpr off_t kControlBytes = 256;

// A name buffer with no zero byte: only its 256 bytes are read (a guard page
// follows them), and longer names that agree on those bytes name the same ring.
TEST_F(RingBridgeObjects, UnterminatedNameReadsOnly256Bytes)
{
    const int sid = NewSession();
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages =
        static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(pages));
    ASSERT_EQ(0, mprotect(pages + page, page, PROT_NONE));
    char* name = pages + page - 256;
    std::memset(name, 'A', 256);

    void* h = nullptr;
    ASSERT_EQ(0, DaxWaveAppMappingOpen(sid, name, 0, &h));
    ASSERT_NE(nullptr, h);
    void* dev = nullptr;
    ASSERT_EQ(0, DaxWaveDeviceOpen(sid, name, &dev));
    const unsigned char marker = 42;
    unsigned written = 0;
    ASSERT_EQ(0, DaxWaveAppMappingWrite(h, &marker, 1, &written));
    unsigned char byte = 0;
    unsigned got = 0;
    ASSERT_EQ(0, DaxWaveDeviceRead(dev, &byte, 1, &got));
    EXPECT_EQ(42, byte);
    for (const std::string& same : {std::string(300, 'A'), std::string(256, 'A')}) {
        void* again = nullptr;
        EXPECT_EQ(0, DaxWaveAppMappingOpen(sid, same.c_str(), 0, &again));
        EXPECT_EQ(h, again) << same.size();
    }
    EXPECT_NE(h, OpenApp(sid, std::string(255, 'A').c_str()));
    munmap(pages, 2 * page);
}

// An object left by a creator that died before sizing or publishing it, or one
// of another layout: opening fails within the attach bound instead of hanging.
TEST_F(RingBridgeObjects, UnpublishedOrForeignObjectIsRefused)
{
    const int sid = NewSession();
    struct Case {
        const char* name;
        off_t size;
    };
    const Case cases[] = {
        {"Unsized", 0}, {"Unpublished", static_cast<off_t>(kControlBytes + kDaxWaveRingCapacity)}, {"Foreign", 100}};
    for (const Case& c : cases) {
        const int fd = open(kovtest::ObjectPath(sid, c.name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(0, ftruncate(fd, c.size));
        close(fd);
        auto n = Name(c.name);
        void* h = &h;
        EXPECT_NE(0, DaxWaveAppMappingOpen(sid, n.data(), 0, &h)) << c.name;
        EXPECT_EQ(nullptr, h);
    }
    // Removing the session clears them, so the names work again.
    ASSERT_EQ(0, DaxWaveRemove(sid));
    EXPECT_NE(nullptr, OpenApp(sid, "Unpublished"));
}

}  // namespace

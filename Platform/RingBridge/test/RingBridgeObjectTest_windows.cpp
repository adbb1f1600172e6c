// Windows checks of the ring library: a name buffer followed by a page that
// faults on access, and file mappings made behind the library's back.
#include <windows.h>

#include <cstring>
#include <string>

#include "KovShmSecurityTestSupport_windows.h"
#include "RingBridgeTestSupport.h"

namespace {

using kovtest::Name;
using kovtest::RingFixture;

class RingBridgeObjects : public RingFixture {};

// Makes what a creator of ours that stopped before publishing leaves behind:
// the first-generation mapping of `object` and the two generation counters it
// holds, owner-only like every object the library makes, all kept open until
// the process ends. Names as KovShmRegion_windows.cpp builds them.
bool CreateRawObject(const std::string& session, const std::string& object, unsigned long bytes)
{
    kovtest::SddlAttributes security(kovtest::OwnerOnlySddl());
    const auto make = [&security](const std::wstring& name, unsigned long size) {
        return security.Valid() && CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE | SEC_COMMIT,
                                                      0, size, name.c_str()) != nullptr;
    };
    return make(kovtest::WinObjectName("fam", session), sizeof(LONG)) &&
           make(kovtest::WinObjectName("gen", object), sizeof(LONG)) &&
           make(kovtest::WinObjectName("map", object, "#0.0"), bytes);
}

// A name buffer with no zero byte: only its 256 bytes are read (a no-access
// page follows them), and longer names that agree on those bytes name the same ring.
TEST_F(RingBridgeObjects, UnterminatedNameReadsOnly256Bytes)
{
    const int sid = NewSession();
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const SIZE_T page = info.dwPageSize;
    auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, pages);
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous));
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
    VirtualFree(pages, 0, MEM_RELEASE);
}

// An object whose creator never published it, or one of another layout:
// opening fails within the attach bound instead of hanging.
TEST_F(RingBridgeObjects, UnpublishedOrForeignObjectIsRefused)
{
    const int sid = NewSession();
    const std::string session = "/" + kovtest::TestNamespace() + "." + std::to_string(sid);
    struct Case {
        const char* name;
        unsigned long size;
    };
    const Case cases[] = {{"Unpublished", 256 + kDaxWaveRingCapacity}, {"Foreign", 100}};  // 256: the control block
    for (const Case& c : cases) {
        ASSERT_TRUE(CreateRawObject(session, session + "." + c.name, c.size)) << c.name;
        auto n = Name(c.name);
        void* h = &h;
        EXPECT_NE(0, DaxWaveAppMappingOpen(sid, n.data(), 0, &h)) << c.name;
        EXPECT_EQ(nullptr, h);
    }
    // Removing the session frees the names, so they work again.
    ASSERT_EQ(0, DaxWaveRemove(sid));
    EXPECT_NE(nullptr, OpenApp(sid, "Unpublished"));
}

}  // namespace

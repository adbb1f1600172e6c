// Windows checks of the ring library: a name buffer followed by a page that
// faults on access, file mappings made behind the library's back, sessions
// given to a user by SID and the namespace the names live in.
#include <windows.h>

#include <cstring>
#include <string>

#include "KovShmSecurityTestSupport_windows.h"
#include "RingBridgeTestSupport.h"

namespace kovtest {

std::string ObjectPrefix()
{
    char prefix[64];
    int isPrivate = 0;
    return DaxWaveGetObjectNamespace(prefix, sizeof prefix, &isPrivate) == 0 ? std::string(prefix) : std::string("?");
}

}  // namespace kovtest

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

// The owner call: a user's SID is taken, for the session's sections present and
// future; anything else is refused with a clear result and changes nothing.
TEST_F(RingBridgeObjects, SessionGivenToAUserBySid)
{
    const int sid = NewSession();
    const std::string user = "S-1-5-21-1111-2222-3333-1001";
    for (const char* bad : {"", "garbage", "S-1-1-0", "WD", "S-1-5-18", "S-1-5-32-544"}) {
        EXPECT_EQ(-17, DaxWaveSetSessionOwnerSid(sid, bad)) << bad;
    }
    EXPECT_EQ(-1, DaxWaveSetSessionOwnerSid(sid, nullptr));
    EXPECT_EQ(-14, DaxWaveSetSessionOwner(sid, 1000, 1000));
    void* session = nullptr;
    ASSERT_EQ(0, DaxWaveMainMappingCreate(sid, &session));
    ASSERT_NE(nullptr, OpenApp(sid, "Before"));
    ASSERT_EQ(0, DaxWaveSetSessionOwnerSid(sid, user.c_str()));
    ASSERT_NE(nullptr, OpenApp(sid, "After"));
    const std::wstring wide(user.begin(), user.end());
    for (const char* device : {static_cast<const char*>(nullptr), "Before", "After"}) {
        SCOPED_TRACE(device == nullptr ? "session" : device);
        const std::string object = kovtest::ObjectPath(sid, device);
        HANDLE h = OpenFileMappingW(READ_CONTROL, FALSE, kovtest::WinObjectName("map", object, "#0.0").c_str());
        ASSERT_NE(nullptr, h);
        kovtest::SecurityReadBack read;
        ASSERT_TRUE(kovtest::ReadSecurity(h, &read));
        CloseHandle(h);
        EXPECT_TRUE(read.grantees == kovtest::Sorted({kovtest::TokenUserSid(), L"S-1-5-18", wide}));
        ASSERT_EQ(1u, read.labels.size());
        const DWORD level = kovtest::TokenIntegrityRid() < SECURITY_MANDATORY_MEDIUM_RID
                                ? kovtest::TokenIntegrityRid()
                                : static_cast<DWORD>(SECURITY_MANDATORY_MEDIUM_RID);
        EXPECT_TRUE(read.labels[0] == L"S-1-16-" + std::to_wstring(level));
    }
    // After the remove the session is the host's alone again.
    ASSERT_EQ(0, DaxWaveRemove(sid));
    ASSERT_NE(nullptr, OpenApp(sid, "Later"));
    const std::string later = kovtest::ObjectPath(sid, "Later");
    // The family's number starts afresh, or goes on while an old holder keeps its counter.
    HANDLE h = OpenFileMappingW(READ_CONTROL, FALSE, kovtest::WinObjectName("map", later, "#0.0").c_str());
    if (h == nullptr) {
        h = OpenFileMappingW(READ_CONTROL, FALSE, kovtest::WinObjectName("map", later, "#1.0").c_str());
    }
    ASSERT_NE(nullptr, h);
    kovtest::SecurityReadBack read;
    ASSERT_TRUE(kovtest::ReadSecurity(h, &read));
    CloseHandle(h);
    EXPECT_TRUE(read.grantees == kovtest::Sorted({kovtest::TokenUserSid(), L"S-1-5-18"}));
}

// A file-backed section at a session's name fails the open, and the refusal names
// it (owner RID, SEC_FILE in the attributes) for the plug-in's refusal line.
TEST_F(RingBridgeObjects, FileBackedSessionObjectIsRefusedAndReported)
{
    const int sid = NewSession();
    const std::string object = kovtest::ObjectPath(sid, nullptr);
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, folder));
    ASSERT_NE(0u, GetTempFileNameW(folder, L"kov", 0, path));
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    kovtest::SddlAttributes security(kovtest::OwnerOnlySddl());
    ASSERT_TRUE(security.Valid());
    const std::wstring name = kovtest::WinObjectName("map", object, "#0.0");
    HANDLE section = CreateFileMappingW(file, security.Get(), PAGE_READWRITE, 0, 65536, name.c_str());
    ASSERT_NE(nullptr, section);
    void* h = &h;
    EXPECT_EQ(-10, DaxWaveMainMappingCreate(sid, &h));
    EXPECT_EQ(nullptr, h);
    char seen[512];
    unsigned owner = 0;
    unsigned mode = 0;
    unsigned links = 7;
    ASSERT_EQ(0, DaxWaveLastRefusal(seen, sizeof seen, &owner, &mode, &links));
    EXPECT_EQ(std::string(name.begin(), name.end()), seen);
    EXPECT_EQ(kovtest::TokenUserRid(), owner);
    EXPECT_NE(0u, mode & SEC_FILE);
    EXPECT_EQ(0u, links);
    CloseHandle(section);
    CloseHandle(file);
    // With the file's section gone the name is free, and nothing is refused.
    h = nullptr;
    EXPECT_EQ(0, DaxWaveMainMappingCreate(sid, &h));
    EXPECT_EQ(-15, DaxWaveLastRefusal(seen, sizeof seen, &owner, &mode, &links));
}

TEST_F(RingBridgeObjects, NamespaceInForceIsReported)
{
    char prefix[64];
    int isPrivate = -1;
    ASSERT_EQ(0, DaxWaveGetObjectNamespace(prefix, sizeof prefix, &isPrivate));
    EXPECT_EQ(std::string(isPrivate == 1 ? "KovAudio\\" : "Local\\"), prefix);
    EXPECT_TRUE(isPrivate == 0 || isPrivate == 1);
    // The fallback is reported once, to the first caller after an open; nothing to report with a private namespace.
    const int sid = NewSession();
    ASSERT_NE(nullptr, OpenApp(sid, "Play"));
    EXPECT_EQ(isPrivate == 1 ? 0u : 1u, DaxWaveTakeNamespaceFallback());
    EXPECT_EQ(0u, DaxWaveTakeNamespaceFallback());
    char small[4];
    EXPECT_EQ(-11, DaxWaveGetObjectNamespace(small, sizeof small, &isPrivate));
    EXPECT_EQ(-1, DaxWaveGetObjectNamespace(nullptr, 0, &isPrivate));
    EXPECT_EQ(-1, DaxWaveGetObjectNamespace(prefix, sizeof prefix, nullptr));
}

}  // namespace

// The shared region on Windows: the security of the sections it creates, the
// objects made behind its back that it refuses, and a second process on the same bytes.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "KovShmRegionTestSupport.h"
#include "KovShmSecurityTestSupport_windows.h"
#include "RingBridgeTestChild.h"

namespace {

using kovtest::MustOpen;
using kovtest::Object;
using kovtest::SddlAttributes;
using kovtest::TokenUserSid;
using kovtest::WinObjectName;

// A first-generation section of `name` made directly, kept until the scope ends.
class RawSection {
public:
    RawSection(const std::string& name, DWORD bytes, DWORD flags, const std::wstring& sddl)
    {
        SddlAttributes security(sddl);
        if (security.Valid()) {
            m_handle = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE | flags, 0, bytes,
                                          WinObjectName("map", name, "#0.0").c_str());
        }
    }
    ~RawSection()
    {
        if (m_view != nullptr) {
            UnmapViewOfFile(m_view);
        }
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    RawSection(const RawSection&) = delete;
    RawSection& operator=(const RawSection&) = delete;

    bool Made() const { return m_handle != nullptr; }
    // The first byte of the section, mapped on first use; null when it cannot be.
    volatile unsigned char* First()
    {
        if (m_view == nullptr && m_handle != nullptr) {
            m_view = MapViewOfFile(m_handle, FILE_MAP_ALL_ACCESS, 0, 0, 1);
        }
        return static_cast<volatile unsigned char*>(m_view);
    }

private:
    HANDLE m_handle = nullptr;
    void* m_view = nullptr;
};

// Opening `name` must fail with `expected` and leave the section's first byte as the test set it.
void ExpectRefused(const std::string& name, std::size_t size, int expected, RawSection& raw, bool committed)
{
    volatile unsigned char* first = committed ? raw.First() : nullptr;
    if (committed) {
        ASSERT_NE(nullptr, first);
        *first = 0xA5;
    }
    KovShmRegion* region = nullptr;
    bool created = true;
    EXPECT_EQ(expected, KovShmRegion::Open(name, size, &region, &created));
    EXPECT_EQ(nullptr, region);
    if (committed) {
        EXPECT_EQ(0xA5, *first) << "the refused object was written";
    }
}

TEST(KovShmRegion, CreatedSectionGrantsOnlyUsAndSystem)
{
    const std::string name = Object(".4.dacl");
    ASSERT_NE(nullptr, MustOpen(name, 4096, true));
    HANDLE h = OpenFileMappingW(READ_CONTROL, FALSE, WinObjectName("map", name, "#0.0").c_str());
    ASSERT_NE(nullptr, h);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor));
    CloseHandle(h);
    std::vector<std::wstring> grantees;
    LPWSTR text = nullptr;
    ASSERT_TRUE(owner != nullptr && ConvertSidToStringSidW(owner, &text));
    const std::wstring ownerSid(text);
    LocalFree(text);
    ASSERT_NE(nullptr, dacl);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(0, control & SE_DACL_PROTECTED) << "the DACL must not inherit";
    ASSERT_EQ(2u, dacl->AceCount);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->AceType);
        EXPECT_EQ(0, ace->AceFlags);
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Stored as GENERIC_ALL, or mapped to the section's full rights.
        EXPECT_TRUE(allowed->Mask == GENERIC_ALL || (allowed->Mask & SECTION_ALL_ACCESS) == SECTION_ALL_ACCESS)
            << std::hex << allowed->Mask;
        ASSERT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &text));
        grantees.emplace_back(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    const std::wstring me = TokenUserSid();
    EXPECT_TRUE(ownerSid == me) << "the owner is the token user, never its default owner group";
    EXPECT_TRUE((grantees == std::vector<std::wstring>{me, L"S-1-5-18"}) ||
                (grantees == std::vector<std::wstring>{L"S-1-5-18", me}));
    KovShmRegion::Unlink(name);
}

TEST(KovShmRegion, ObjectOfTheNameWithAnotherLayoutIsALayoutMismatch)
{
    struct Case {
        const char* name;
        DWORD bytes;
        DWORD flags;
    };
    const Case cases[] = {
        {".5.smaller", 4096, SEC_COMMIT},     // one page where four are expected
        {".5.larger", 65536, SEC_COMMIT},     // sixteen pages
        {".5.reserved", 16384, SEC_RESERVE},  // the right size, but no page committed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = Object(c.name);
        RawSection raw(name, c.bytes, c.flags, kovtest::OwnerOnlySddl());
        ASSERT_TRUE(raw.Made());
        ExpectRefused(name, 16384, kKovWaveLayoutMismatch, raw, c.flags == SEC_COMMIT);
    }
}

// Objects of the expected name and size that are not ours alone: another
// owner (also a group we belong to), someone else in the DACL, no DACL at all.
TEST(KovShmRegion, ObjectOthersOwnOrReachIsNotOwned)
{
    const std::wstring me = TokenUserSid();
    ASSERT_FALSE(me.empty());
    struct Case {
        const char* name;
        std::wstring sddl;
        bool mayBeRefused;  // real Windows lets us name only ourselves (or an owner group) as owner
    };
    const Case cases[] = {
        {".6.system", L"O:SYD:P(A;;GA;;;" + me + L")(A;;GA;;;SY)", true},
        {".6.admins", L"O:BAD:P(A;;GA;;;" + me + L")(A;;GA;;;SY)", true},
        {".6.everyone", L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)(A;;GR;;;WD)", false},
        {".6.admingrant", L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;BA)", false},
        {".6.nulldacl", L"O:" + me + L"D:NO_ACCESS_CONTROL", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = Object(c.name);
        RawSection raw(name, 4096, SEC_COMMIT, c.sddl);
        if (!raw.Made() && c.mayBeRefused) {
            continue;
        }
        ASSERT_TRUE(raw.Made());
        ExpectRefused(name, 4096, kKovWaveNotOwned, raw, true);
    }
    // The name held by an object of another type.
    const std::string name = Object(".6.event");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, WinObjectName("map", name, "#0.0").c_str());
    ASSERT_NE(nullptr, event);
    KovShmRegion* region = nullptr;
    bool created = true;
    EXPECT_EQ(kKovWaveNotOwned, KovShmRegion::Open(name, 4096, &region, &created));
    CloseHandle(event);
}

TEST(KovShmRegion, SecondProcessAttachesToTheSameBytes)
{
    const std::string name = Object(".7.child");
    KovShmRegion* region = MustOpen(name, 8192, true);
    ASSERT_NE(nullptr, region);
    auto* bytes = static_cast<unsigned char*>(region->Data());
    std::memcpy(bytes, "ring", 4);
    kovtest::ChildProcess child;
    ASSERT_TRUE(child.Start("attach " + name + " 8192"));
    ASSERT_EQ(0, child.Wait());  // it found "ring" and answered
    EXPECT_EQ(0, std::memcmp(bytes + 4096, "back", 4));
    KovShmRegion::Unlink(name);
}

}  // namespace

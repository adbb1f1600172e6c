// The shared region on Windows: the security of the sections it creates, the
// objects made behind its back that it refuses, and a second process on the same bytes.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KovShmRegionTestSupport.h"
#include "KovShmSecurityTestSupport_windows.h"
#include "RingBridgeTestChild.h"

namespace kovtest {

std::string ObjectPrefix()
{
    std::string prefix;
    bool isPrivate = false;
    return KovShmRegion::ObjectNamespace(&prefix, &isPrivate) == kKovWaveOk ? prefix : std::string("?");
}

}  // namespace kovtest

namespace {

using kovtest::MustOpen;
using kovtest::Object;
using kovtest::ReadSecurity;
using kovtest::SddlAttributes;
using kovtest::SecurityReadBack;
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

// The security of the section of `name` and of its two generation counters, read back.
void ExpectSecurity(const std::string& name, const std::vector<std::wstring>& grantees, DWORD labelRid)
{
    const std::string family = name.substr(0, name.find('.', name.find('.') + 1));
    const std::wstring objects[] = {WinObjectName("map", name, "#0.0"), WinObjectName("gen", name),
                                    WinObjectName("fam", family)};
    for (const std::wstring& object : objects) {
        SCOPED_TRACE(std::string(object.begin(), object.end()));
        HANDLE h = OpenFileMappingW(READ_CONTROL, FALSE, object.c_str());
        ASSERT_NE(nullptr, h);
        SecurityReadBack read;
        ASSERT_TRUE(ReadSecurity(h, &read));
        CloseHandle(h);
        EXPECT_TRUE(read.owner == TokenUserSid()) << "the owner is the token user, never its default owner group";
        EXPECT_TRUE(read.protectedDacl) << "the DACL must not inherit";
        EXPECT_TRUE(read.grantees == kovtest::Sorted(grantees));
        EXPECT_EQ(0u, read.otherEntries);
        ASSERT_EQ(1u, read.labels.size());
        EXPECT_TRUE(read.labels[0] == L"S-1-16-" + std::to_wstring(labelRid));
        EXPECT_EQ(static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_READ_UP | SYSTEM_MANDATORY_LABEL_NO_WRITE_UP),
                  read.labelPolicies[0]);
    }
}

TEST(KovShmRegion, CreatedSectionGrantsOnlyUsAndSystemAtOurLevel)
{
    const std::string name = Object(".4.dacl");
    ASSERT_NE(nullptr, MustOpen(name, 4096, true));
    ExpectSecurity(name, {TokenUserSid(), L"S-1-5-18"}, kovtest::TokenIntegrityRid());
    KovShmRegion::Unlink(name);
}

// A session given to a user: its sections are granted to that user too, labelled
// at most at medium (that user's device side), whether made after the call or before it.
TEST(KovShmRegion, SectionOfASessionGivenToAUserGrantsThatUser)
{
    const std::string user = "S-1-5-21-1111-2222-3333-1001";
    KovShmOwner owner{0, 0, std::string()};
    ASSERT_EQ(kKovWaveOk, KovShmRegion::ParseOwnerSid(user.c_str(), &owner));
    const DWORD level = std::min<DWORD>(kovtest::TokenIntegrityRid(), SECURITY_MANDATORY_MEDIUM_RID);
    const std::vector<std::wstring> granted{TokenUserSid(), L"S-1-5-18", std::wstring(user.begin(), user.end())};

    const std::string made = Object(".8.owned");
    KovShmRegion* region = nullptr;
    bool created = false;
    ASSERT_EQ(kKovWaveOk, KovShmRegion::Open(made, 4096, &owner, true, &region, &created));
    kovtest::g_regions.emplace_back(region);
    EXPECT_TRUE(created);
    ExpectSecurity(made, granted, level);

    const std::string given = Object(".9.given");
    KovShmRegion* before = MustOpen(given, 4096, true);
    ASSERT_NE(nullptr, before);
    ASSERT_EQ(kKovWaveOk, before->GiveTo(owner));
    ExpectSecurity(given, granted, level);
    // The host's side accepts that user's section for the session it was given, not for another.
    KovShmRegion* again = nullptr;
    ASSERT_EQ(kKovWaveOk, KovShmRegion::Open(given, 4096, &owner, true, &again, &created));
    kovtest::g_regions.emplace_back(again);
    EXPECT_FALSE(created);
    EXPECT_EQ(kKovWaveNotOwned, KovShmRegion::Open(given, 4096, &again, &created));
    KovShmRegion::Unlink(made);
    KovShmRegion::Unlink(given);
}

TEST(KovShmRegion, OwnerSidMustNameOneUserAccount)
{
    struct Case {
        const char* sid;
        int expected;
    };
    const Case cases[] = {
        {"S-1-5-21-1111-2222-3333-1001", kKovWaveOk},  // a local or domain account
        {"S-1-12-1-1111-2222-3333-4444", kKovWaveOk},  // an Azure AD account
        {"", kKovWaveBadSid},
        {"not-a-sid", kKovWaveBadSid},
        {"S-1-5-21-1111-x-3333-1001", kKovWaveBadSid},
        {"S-1-1-0", kKovWaveBadSid},        // Everyone
        {"WD", kKovWaveBadSid},             // Everyone, abbreviated
        {"S-1-5-11", kKovWaveBadSid},       // Authenticated Users
        {"S-1-5-18", kKovWaveBadSid},       // SYSTEM
        {"S-1-5-32-545", kKovWaveBadSid},   // Users
        {"S-1-5-21-1111", kKovWaveBadSid},  // a domain without an account
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        KovShmOwner owner{0, 0, std::string()};
        EXPECT_EQ(c.expected, KovShmRegion::ParseOwnerSid(c.sid, &owner));
        EXPECT_EQ(c.expected == kKovWaveOk ? std::string(c.sid) : std::string(), owner.sid);
    }
    KovShmOwner owner{0, 0, std::string()};
    EXPECT_EQ(kKovWaveNullArgument, KovShmRegion::ParseOwnerSid(nullptr, &owner));
}

// A section at the name that a file backs, with our owner, DACL and label: its
// file could be read or changed behind the rings, so it is refused, named, and left alone.
TEST(KovShmRegion, FileBackedSectionIsRefused)
{
    const std::string name = Object(".10.file");
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, folder));
    ASSERT_NE(0u, GetTempFileNameW(folder, L"kov", 0, path));
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    SddlAttributes security(kovtest::OwnerOnlySddl());
    ASSERT_TRUE(security.Valid());
    const std::wstring object = WinObjectName("map", name, "#0.0");
    HANDLE section = CreateFileMappingW(file, security.Get(), PAGE_READWRITE, 0, 4096, object.c_str());
    ASSERT_NE(nullptr, section);
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 4096);
    ASSERT_NE(nullptr, view);
    static_cast<volatile unsigned char*>(view)[0] = 0xA5;

    KovShmRegion::ClearRefusal();
    KovShmRegion* region = nullptr;
    bool created = true;
    EXPECT_EQ(kKovWaveNotOwned, KovShmRegion::Open(name, 4096, &region, &created));
    EXPECT_EQ(nullptr, region);
    EXPECT_EQ(0xA5, static_cast<volatile unsigned char*>(view)[0]) << "the refused object was written";
    KovShmRefusal refusal;
    ASSERT_TRUE(KovShmRegion::LastRefusal(&refusal));
    EXPECT_EQ(std::string(object.begin(), object.end()), refusal.path);
    EXPECT_NE(0u, refusal.mode & SEC_FILE) << std::hex << refusal.mode;
    EXPECT_EQ(kovtest::TokenUserRid(), refusal.uid);
    // A section of the paging file at the same kind of name is not refused for its backing.
    const std::string paged = Object(".10.paged");
    ASSERT_NE(nullptr, MustOpen(paged, 4096, true));
    KovShmRegion::ClearRefusal();
    ASSERT_NE(nullptr, MustOpen(paged, 4096, false));
    EXPECT_FALSE(KovShmRegion::LastRefusal(&refusal));
    UnmapViewOfFile(view);
    CloseHandle(section);
    CloseHandle(file);
    KovShmRegion::Unlink(name);
    KovShmRegion::Unlink(paged);
}

// The namespace of the names: the private one wherever kernel32 has the calls, and
// Local\ with the flag down only where it lacks them (Wine); names are found there only.
TEST(KovShmRegion, NamesLiveInThePrivateNamespaceWhereTheOsHasOne)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(nullptr, kernel);
    bool osHasOne = true;
    for (const char* call :
         {"CreateBoundaryDescriptorW", "AddSIDToBoundaryDescriptor", "AddIntegrityLabelToBoundaryDescriptor",
          "DeleteBoundaryDescriptor", "CreatePrivateNamespaceW", "OpenPrivateNamespaceW"}) {
        osHasOne = osHasOne && GetProcAddress(kernel, call) != nullptr;
    }
    std::string prefix;
    bool isPrivate = !osHasOne;
    ASSERT_EQ(kKovWaveOk, KovShmRegion::ObjectNamespace(&prefix, &isPrivate));
    EXPECT_EQ(osHasOne, isPrivate);
    EXPECT_EQ(isPrivate ? "KovAudio\\" : "Local\\", prefix);
    const std::string name = Object(".11.where");
    ASSERT_NE(nullptr, MustOpen(name, 4096, true));
    HANDLE there = OpenFileMappingW(READ_CONTROL, FALSE, WinObjectName("map", name, "#0.0").c_str());
    EXPECT_NE(nullptr, there);
    if (there != nullptr) {
        CloseHandle(there);
    }
    if (isPrivate) {
        const std::string local = "Local\\kovmap:" + name.substr(1) + "#0.0";
        EXPECT_EQ(nullptr, OpenFileMappingA(READ_CONTROL, FALSE, local.c_str())) << "also outside the namespace";
    }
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
        {".6.system", L"O:SYD:P(A;;GA;;;" + me + L")(A;;GA;;;SY)" + kovtest::OwnLabelSddl(), true},
        {".6.admins", L"O:BAD:P(A;;GA;;;" + me + L")(A;;GA;;;SY)" + kovtest::OwnLabelSddl(), true},
        {".6.everyone", L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)(A;;GR;;;WD)" + kovtest::OwnLabelSddl(),
         false},
        {".6.admingrant", L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;BA)" + kovtest::OwnLabelSddl(), false},
        {".6.nulldacl", L"O:" + me + L"D:NO_ACCESS_CONTROL" + kovtest::OwnLabelSddl(), false},
        // Ours alone, but a process of a lower level could have made or could still change it.
        {".6.unlabelled", L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)", false},
        {".6.lowlabel", L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)S:(ML;;NWNR;;;LW)", false},
        {".6.readup",
         L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)S:(ML;;NW;;;S-1-16-" +
             std::to_wstring(kovtest::TokenIntegrityRid()) + L")",
         false},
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

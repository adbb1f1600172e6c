/*
 * Builds the security descriptor for the library's kernel objects and decides whether an object
 * that already exists may be used. Load has to succeed first: it fills the user SIDs, the label
 * level and the descriptor that the checks and Apply then read. Accepts takes owner, DACL and
 * label together, while OwnedByUs looks at the owner alone. A security query that fails counts as
 * a refusal. Memory that Windows allocates for SIDs and descriptors is released with LocalFree,
 * and pointers into it are used before that.
 */
#include "KovShmSecurity_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "KovShmNamespace_windows.h"
#include "KovWaveResult.h"

namespace {

// ntdll's NtQuerySection and its SectionBasicInformation (class 0), looked up at run time.
using KovQuerySection = LONG(NTAPI*)(HANDLE, int, void*, SIZE_T, SIZE_T*);
// The system call fills this as raw memory, so field order and types must stay as they are. In a
// 64-bit build four padding bytes follow `attributes`, which puts `size` at offset 16.
struct KovSectionBasic {
    void* base;
    ULONG attributes;
    LARGE_INTEGER size;
};

KovQuerySection QuerySection()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtQuerySection");
    // The step through a plain function pointer type avoids compiler warnings about casting
    // between unrelated signatures. A null `proc` stays null, and SectionAttributes tests for it.
    return reinterpret_cast<KovQuerySection>(reinterpret_cast<void (*)()>(proc));
}

bool SectionAttributes(HANDLE section, unsigned long* attributes)
{
    // Looked up on the first call and kept, also when the lookup gave null; C++ makes this
    // initialisation thread-safe.
    static const KovQuerySection query = QuerySection();
    KovSectionBasic info{};
    SIZE_T got = 0;
    // A negative NTSTATUS is a failure. `*attributes` is then left untouched, so callers set their
    // own default.
    if (query == nullptr || query(section, 0, &info, sizeof info, &got) < 0) {
        return false;
    }
    *attributes = info.attributes;
    return true;
}

// The RID is the last number of a SID: S-1-16-8192 gives 8192. A null or invalid SID, or one with
// no sub-authorities, gives 0, so 0 can also mean "unknown".
DWORD LastSubAuthority(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) {
        return 0;
    }
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
}

}  // namespace

bool KovSid::Assign(PSID sid)
{
    // CopySid fails when the SID does not fit the buffer. m_set then turns false, and Get returns
    // null whatever bytes are left from before.
    m_set = sid != nullptr && IsValidSid(sid) && CopySid(sizeof m_bytes, m_bytes, sid);
    return m_set;
}

bool KovSid::Parse(const char* text)
{
    PSID sid = nullptr;
    m_set = false;
    if (text != nullptr && ConvertStringSidToSidA(text, &sid)) {
        // Assign makes its own copy, so the string conversion's allocation can be freed right
        // after.
        Assign(sid);
        LocalFree(sid);
    }
    return m_set;
}

std::wstring KovSid::Text() const
{
    LPWSTR text = nullptr;
    if (!m_set || !ConvertSidToStringSidW(Get(), &text)) {
        return std::wstring();
    }
    std::wstring out(text);
    LocalFree(text);
    return out;
}

bool KovShmTokenIdentity(KovSid* user, DWORD* integrityRid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    // A TOKEN_USER or TOKEN_MANDATORY_LABEL with the largest SID there is fits.
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    // The user's SID points into `buffer`, which the integrity query below overwrites, so Assign
    // must copy it before that query runs.
    bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed) &&
              user->Assign(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    ok = ok && GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &needed);
    CloseHandle(token);
    if (ok) {
        *integrityRid = LastSubAuthority(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid);
    }
    return ok;
}

bool KovShmParseUserSid(const char* text, std::string* canonical)
{
    KovSid sid;
    if (text == nullptr || std::strncmp(text, "S-", 2) != 0 || !sid.Parse(text)) {
        return false;  // SDDL abbreviations ("WD", "SY") name groups and services, never one user
    }
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid.Get());
    const UCHAR count = *GetSidSubAuthorityCount(sid.Get());
    const DWORD first = count == 0 ? 0 : *GetSidSubAuthority(sid.Get(), 0);
    // The identifier authority is six bytes, highest first, so the 5 of S-1-5-... and the 12 of
    // S-1-12-... stand in the last byte.
    const bool nt = std::memcmp(authority->Value, "\0\0\0\0\0\5", 6) == 0;
    const bool azure = std::memcmp(authority->Value, "\0\0\0\0\0\x0c", 6) == 0;
    // An account S-1-5-21-a-b-c-rid has five sub-authorities (21, a, b, c, rid). The domain's own
    // SID, S-1-5-21-a-b-c, has four and is refused.
    if (!((nt && first == SECURITY_NT_NON_UNIQUE && count >= 5) || (azure && first == 1 && count >= 5))) {
        return false;
    }
    const std::wstring wide = sid.Text();
    // A SID string is plain ASCII, so narrowing it character by character loses nothing.
    canonical->assign(wide.begin(), wide.end());
    return true;
}

int KovShmSecurity::Load(const std::string& sessionSid)
{
    DWORD tokenLevel = 0;
    if (!KovShmTokenIdentity(&m_user, &tokenLevel) || !KovShmHostUser(&m_host) ||
        (!sessionSid.empty() && !m_session.Parse(sessionSid.c_str()))) {
        return kKovWaveSystemError;
    }
    // With a session user, an elevated token at 12288 is labelled 8192, or that user's medium
    // processes could not open the object. A token at 4096 keeps 4096, because the level is
    // lowered here and never raised.
    m_level =
        !m_session.Empty() && tokenLevel > SECURITY_MANDATORY_MEDIUM_RID ? SECURITY_MANDATORY_MEDIUM_RID : tokenLevel;
    const std::wstring me = m_user.Text();
    std::wstring sddl = L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)";
    for (const KovSid* other : {&m_host, &m_session}) {
        // The token's user already has an entry. A session user equal to the host's gets a second,
        // identical one, which grants nothing more.
        if (!other->Empty() && !m_user.Matches(other->Get())) {
            sddl += L"(A;;GA;;;" + other->Text() + L")";
        }
    }
    sddl += L"S:(ML;;NWNR;;;S-1-16-" + std::to_wstring(m_level) + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr)) {
        m_descriptor = nullptr;
        return kKovWaveSystemError;
    }
    m_attributes.nLength = sizeof m_attributes;
    // Points at the descriptor held by this object, so the attributes are valid no longer than the
    // object itself.
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    return kKovWaveOk;
}

KovShmSecurity::~KovShmSecurity()
{
    if (m_descriptor != nullptr) {
        LocalFree(m_descriptor);
    }
}

// Walks the entries and stops at the first one that rules the object out. A DACL that is present
// but empty passes, since it grants nobody anything.
bool KovShmSecurity::DaclAccepted(const ACL* dacl) const
{
    if (dacl == nullptr) {
        return false;  // no DACL: everyone has every access
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&ace))) {
            return false;
        }
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            // The SID lies inline in the entry and starts at SidStart, so its address serves as
            // the PSID.
            PSID grantee = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            if (!Trusted(grantee) && !IsWellKnownSid(grantee, WinLocalSystemSid)) {
                return false;
            }
        } else if (ace->AceType != ACCESS_DENIED_ACE_TYPE) {
            return false;  // denials take nothing away from the rule; every other kind of entry may grant someone
        }
    }
    return true;
}

bool KovShmSecurity::LabelAccepted(const ACL* sacl) const
{
    const DWORD both = SYSTEM_MANDATORY_LABEL_NO_READ_UP | SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
    for (DWORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (GetAce(const_cast<ACL*>(sacl), i, reinterpret_cast<void**>(&ace)) &&
            ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
            auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
            // The first label entry decides. With m_level 8192, a label of 12288 passes and one of
            // 4096 fails; a label with just one of the two mask bits fails at any level.
            return (label->Mask & both) == both && LastSubAuthority(&label->SidStart) >= m_level;
        }
    }
    return false;  // unlabelled: medium for the system, and writable from below by whoever made it
}

bool KovShmSecurity::Accepts(HANDLE object) const
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSECURITY_DESCRIPTOR labels = nullptr;
    bool ok = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
              GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                              &labels) == ERROR_SUCCESS;
    // `owner`, `dacl` and `sacl` point into the two descriptors, so these checks have to finish
    // before the LocalFree calls below.
    ok = ok && owner != nullptr && Trusted(owner) && DaclAccepted(dacl) && LabelAccepted(sacl);
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    if (labels != nullptr) {
        LocalFree(labels);
    }
    return ok;
}

bool KovShmSecurity::OwnedByUs(HANDLE object) const
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // The session's user is left out on purpose of this test, unlike in Trusted: owning an object
    // as that user is not enough here.
    const bool ok = m_user.Matches(owner) || m_host.Matches(owner);
    LocalFree(descriptor);
    return ok;
}

// The owner stays as it is. WRITE_DAC on the handle covers the DACL, and changing the label needs
// WRITE_OWNER.
bool KovShmSecurity::Apply(HANDLE object) const
{
    // The descriptor as built: its protected DACL and its label, in one call.
    return SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, m_descriptor) !=
           FALSE;
}

bool KovShmPagefileBacked(HANDLE section, unsigned long* attributes)
{
    *attributes = 0;
    return SectionAttributes(section, attributes) && (*attributes & (SEC_FILE | SEC_IMAGE)) == 0;
}

void KovShmDescribe(HANDLE object, unsigned* ownerRid, unsigned* attributes)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    *ownerRid = 0;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
        *ownerRid = static_cast<unsigned>(LastSubAuthority(owner));
        LocalFree(descriptor);
    }
    unsigned long found = 0;
    *attributes = SectionAttributes(object, &found) ? static_cast<unsigned>(found) : 0u;
}

// Windows test helpers: security attributes written as SDDL, for objects the
// tests make behind the ring library's back (as one of our own processes, or
// a foreign one, would leave them).
#ifndef KOV_SHM_SECURITY_TEST_SUPPORT_WINDOWS_H
#define KOV_SHM_SECURITY_TEST_SUPPORT_WINDOWS_H

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace kovtest {

// This process's token user as an SDDL SID string ("S-1-5-21-..."), or empty.
inline std::wstring TokenUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::wstring();
    }
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed) != FALSE;
    CloseHandle(token);
    LPWSTR text = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        return std::wstring();
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// The last sub-authority (RID) of this process's token user, or 0.
inline unsigned TokenUserRid()
{
    const std::wstring sid = TokenUserSid();
    const std::size_t dash = sid.rfind(L'-');
    return dash == std::wstring::npos ? 0u : static_cast<unsigned>(std::wcstoul(sid.c_str() + dash + 1, nullptr, 10));
}

// The RID of this process's integrity level (S-1-16-<rid>), or 0.
inline DWORD TokenIntegrityRid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return 0;
    }
    alignas(TOKEN_MANDATORY_LABEL) unsigned char buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    const bool ok = GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &needed) != FALSE;
    CloseHandle(token);
    PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    return ok ? *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1u) : 0;
}

// The label of what the library creates: no read up, no write up, at our level.
inline std::wstring OwnLabelSddl()
{
    return L"S:(ML;;NWNR;;;S-1-16-" + std::to_wstring(TokenIntegrityRid()) + L")";
}

// What the library gives every object it creates: owned by us, us and SYSTEM only, labelled at our level.
inline std::wstring OwnerOnlySddl()
{
    const std::wstring me = TokenUserSid();
    return L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)" + OwnLabelSddl();
}

// Security attributes built from an SDDL text; the descriptor is owned.
class SddlAttributes {
public:
    explicit SddlAttributes(const std::wstring& sddl)
    {
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                                 nullptr)) {
            m_attributes.nLength = sizeof m_attributes;
            m_attributes.lpSecurityDescriptor = m_descriptor;
        } else {
            m_descriptor = nullptr;
        }
    }
    ~SddlAttributes()
    {
        if (m_descriptor != nullptr) {
            LocalFree(m_descriptor);
        }
    }
    SddlAttributes(const SddlAttributes&) = delete;
    SddlAttributes& operator=(const SddlAttributes&) = delete;

    bool Valid() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES* Get() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// The prefix of the library's object names in this process ("KovAudio\\" or
// "Local\\"); each test program defines it the way it reaches the library.
std::string ObjectPrefix();

// The object name of `name` ("/" + rest) of one kind ("map", "gen", "fam"), as
// KovShmRegion_windows.cpp builds it; `suffix` is the generation part of a mapping ("#0.0").
inline std::wstring WinObjectName(const char* kind, const std::string& name, const char* suffix = "")
{
    const std::string narrow = ObjectPrefix() + "kov" + kind + ":" + name.substr(1) + suffix;
    return std::wstring(narrow.begin(), narrow.end());
}

// The security of `object` that the tests read back: owner, DACL entries, label.
struct SecurityReadBack {
    std::wstring owner;
    bool protectedDacl = false;
    std::vector<std::wstring> grantees;  // sorted; only ACCESS_ALLOWED entries with full section rights
    std::size_t otherEntries = 0;        // DACL entries of any other kind, mask or flags
    std::vector<std::wstring> labels;    // label SIDs
    std::vector<DWORD> labelPolicies;    // their masks (SYSTEM_MANDATORY_LABEL_NO_*_UP)
};

inline std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) {
        return std::wstring();
    }
    std::wstring out(text);
    LocalFree(text);
    return out;
}

// Reads the security of `object` with GetSecurityInfo; false when it cannot be read.
inline bool ReadSecurity(HANDLE object, SecurityReadBack* out)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSECURITY_DESCRIPTOR labels = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool labelRead = GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                                           nullptr, &sacl, &labels) == ERROR_SUCCESS;
    out->owner = SidText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    out->protectedDacl = GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
            ++out->otherEntries;
            continue;
        }
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Stored as GENERIC_ALL, or mapped to the section's full rights.
        const bool full = allowed->Mask == GENERIC_ALL || (allowed->Mask & SECTION_ALL_ACCESS) == SECTION_ALL_ACCESS;
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE && ace->AceFlags == 0 && full) {
            out->grantees.push_back(SidText(&allowed->SidStart));
        } else {
            ++out->otherEntries;
        }
    }
    std::sort(out->grantees.begin(), out->grantees.end());
    for (DWORD i = 0; labelRead && sacl != nullptr && i < sacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (GetAce(sacl, i, reinterpret_cast<void**>(&ace)) && ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
            auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
            out->labels.push_back(SidText(&label->SidStart));
            out->labelPolicies.push_back(label->Mask);
        }
    }
    LocalFree(descriptor);
    if (labels != nullptr) {
        LocalFree(labels);
    }
    return labelRead;
}

// Sorted, as ReadSecurity gives grantees.
inline std::vector<std::wstring> Sorted(std::vector<std::wstring> sids)
{
    std::sort(sids.begin(), sids.end());
    return sids;
}

}  // namespace kovtest

#endif  // KOV_SHM_SECURITY_TEST_SUPPORT_WINDOWS_H

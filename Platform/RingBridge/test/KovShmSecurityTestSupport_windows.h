// Windows test helpers: security attributes written as SDDL, for objects the
// tests make behind the ring library's back (as one of our own processes, or
// a foreign one, would leave them).
#ifndef KOV_SHM_SECURITY_TEST_SUPPORT_WINDOWS_H
#define KOV_SHM_SECURITY_TEST_SUPPORT_WINDOWS_H

#include <windows.h>

#include <sddl.h>

#include <string>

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

// What the library gives every object it creates: owned by us, us and SYSTEM only.
inline std::wstring OwnerOnlySddl()
{
    const std::wstring me = TokenUserSid();
    return L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)";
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

// The object name of `name` ("/" + rest) of one kind ("map", "gen", "fam"), as
// KovShmRegion_windows.cpp builds it; `suffix` is the generation part of a mapping ("#0.0").
inline std::wstring WinObjectName(const char* kind, const std::string& name, const char* suffix = "")
{
    const std::string narrow = std::string("Local\\kov") + kind + ":" + name.substr(1) + suffix;
    return std::wstring(narrow.begin(), narrow.end());
}

}  // namespace kovtest

#endif  // KOV_SHM_SECURITY_TEST_SUPPORT_WINDOWS_H

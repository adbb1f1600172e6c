// Windows: who may open the ring library's sections, and which existing
// sections it accepts. The trusted users of a process are its token's user,
// the host's user (the one whose SID bounds the objects' namespace) and, for a
// session given to a user, that user; SYSTEM may only be granted access. A new
// object is owned by the token's user, its protected DACL grants GENERIC_ALL
// to the trusted users and SYSTEM, and its mandatory label (no read up, no
// write up) keeps processes of a lower integrity level out, even of the same
// user. The owner is named explicitly: a token's default owner may be a group
// (Administrators when elevated), and a group-owned object is never accepted.
// Everything here is per call: no shared state.
#ifndef KOV_SHM_SECURITY_WINDOWS_H
#define KOV_SHM_SECURITY_WINDOWS_H

#include <windows.h>

#include <string>

// A SID copied into storage of its own.
class KovSid {
public:
    bool Assign(PSID sid);         // false (and empty) when `sid` is not a valid SID
    bool Parse(const char* text);  // string form ("S-1-5-21-..."); false (and empty) when it is none
    bool Empty() const { return !m_set; }
    PSID Get() const { return m_set ? const_cast<unsigned char*>(m_bytes) : nullptr; }
    bool Matches(PSID other) const { return m_set && other != nullptr && IsValidSid(other) && EqualSid(Get(), other); }
    std::wstring Text() const;  // string form, or empty

private:
    alignas(DWORD) unsigned char m_bytes[SECURITY_MAX_SID_SIZE] = {};
    bool m_set = false;
};

// This process's token: its user and the RID of its integrity level. False when the token cannot be read.
bool KovShmTokenIdentity(KovSid* user, DWORD* integrityRid);

// Accepts the SID of a user account in string form: S-1-5-21-... (local and domain accounts) or S-1-12-1-...
// (Azure AD accounts). Groups and well-known SIDs (Everyone, Authenticated Users, SYSTEM) are refused, so that
// a session can only be given to one user. Only the form is checked, nothing is looked up: a domain group's SID
// has the same form. Its canonical string form in *canonical.
bool KovShmParseUserSid(const char* text, std::string* canonical);

class KovShmSecurity {
public:
    // Reads the token and the host's user; `sessionSid` (canonical string form, or empty) is the user a session
    // was given to. Label level: the token's, at most medium for a session given to a user (the level of that
    // user's ordinary processes, its device side). kKovWaveOk, kKovWaveSystemError.
    int Load(const std::string& sessionSid);
    ~KovShmSecurity();
    KovShmSecurity() = default;
    KovShmSecurity(const KovShmSecurity&) = delete;
    KovShmSecurity& operator=(const KovShmSecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }
    PSID User() const { return m_user.Get(); }
    // True when `object` is owned by a trusted user, its DACL grants access to trusted users and SYSTEM only,
    // and its label keeps lower levels than ours from reading and writing it. Reads its security, never its bytes.
    bool Accepts(HANDLE object) const;
    // True when `object` is owned by our user or the host's: enough to advance a generation counter of ours,
    // whoever it was given to.
    bool OwnedByUs(HANDLE object) const;
    // Gives `object` (a handle of ours with WRITE_DAC and WRITE_OWNER) this descriptor's DACL and label.
    bool Apply(HANDLE object) const;

private:
    bool Trusted(PSID sid) const { return m_user.Matches(sid) || m_host.Matches(sid) || m_session.Matches(sid); }
    bool DaclAccepted(const ACL* dacl) const;
    bool LabelAccepted(const ACL* sacl) const;

    KovSid m_user;
    KovSid m_host;
    KovSid m_session;
    DWORD m_level = 0;  // the RID of the label given, and the least accepted
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// True when `section` is backed by the paging file: NtQuerySection (ntdll, SectionBasicInformation) answers and
// its attributes have neither SEC_FILE nor SEC_IMAGE. False also when the question cannot be asked. The
// attributes found (0 when unknown) in *attributes.
bool KovShmPagefileBacked(HANDLE section, unsigned long* attributes);

// What a refusal names of an existing object: the last sub-authority (RID) of its owner and its section
// attributes; 0 for what cannot be read.
void KovShmDescribe(HANDLE object, unsigned* ownerRid, unsigned* attributes);

#endif  // KOV_SHM_SECURITY_WINDOWS_H

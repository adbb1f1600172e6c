// Windows: a named, pagefile-backed file mapping, owner-only, committed at
// creation. There is no lock: nothing in the mapping is trusted.
//
// A Windows named object lives only while some process holds it, and its name
// cannot be taken away from a holder. To give "unlink" its POSIX meaning (the
// name is free for a fresh object, mappings already made stay valid), the
// mapping carries two generation numbers in its name: one of the name itself,
// advanced by Unlink, and one of its family, advanced by UnlinkFamily. A family
// is the name up to its second '.' ("/ns.7" for both "/ns.7" and
// "/ns.7.Speaker"), which is how session objects and their rings are named. The
// counters are small mappings of their own; every region keeps both open, so a
// counter lives exactly as long as some process uses an object it numbers, and
// starts again at 0 when nobody does.
//
// Every object (mapping or counter) is created with an explicit owner, our
// process token's user, and a protected DACL granting GENERIC_ALL to that user
// and to SYSTEM only. The owner is set explicitly because a token's default
// owner may be a group (Administrators when elevated); a group-owned object is
// never accepted. An object that already exists is used only when its owner is
// our user, its DACL grants access to nobody else and its view is the committed
// size we expect; otherwise its bytes are neither read nor written. Sections
// are sized and zeroed atomically by CreateFileMappingW, so nothing ever waits
// for a creator here.
#include "KovShmRegion.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <new>
#include <string>

#include "KovWaveResult.h"

namespace {

// The OS objects behind one region, owned by it.
struct WinObjects {
    HANDLE family = nullptr;
    HANDLE generation = nullptr;
    HANDLE mapping = nullptr;
};

void CloseAll(WinObjects& objects)
{
    for (HANDLE* h : {&objects.mapping, &objects.generation, &objects.family}) {
        if (*h != nullptr) {
            CloseHandle(*h);
            *h = nullptr;
        }
    }
}

// Object names may hold any character but a backslash; ours never contain one
// (names are "/" plus [A-Za-z0-9_.-]). The kind prefixes keep the objects of
// one name apart, since mappings and counters share one namespace.
std::wstring ObjectName(const char* kind, const std::string& name)
{
    const std::string bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    const std::string narrow = std::string("Local\\kov") + kind + ":" + bare;
    return std::wstring(narrow.begin(), narrow.end());
}

std::string FamilyOf(const std::string& name)
{
    const std::size_t first = name.find('.');
    const std::size_t second = first == std::string::npos ? first : name.find('.', first + 1);
    return second == std::string::npos ? name : name.substr(0, second);
}

std::size_t PageRounded(std::size_t bytes)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize == 0 ? 4096 : info.dwPageSize;
    return (bytes + page - 1) / page * page;
}

int CreateFailure(DWORD error)
{
    switch (error) {
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_DISK_FULL:
        return kKovWaveNoSpace;
    case ERROR_ACCESS_DENIED:   // exists, and its DACL keeps us out
    case ERROR_INVALID_HANDLE:  // the name belongs to an object of another type
        return kKovWaveNotOwned;
    default:
        return kKovWaveSystemError;
    }
}

// The user of this process's token, copied out of the token (TOKEN_USER plus its SID).
class KovTokenUser {
public:
    bool Load()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return false;
        }
        DWORD needed = 0;
        const bool ok = GetTokenInformation(token, TokenUser, m_buffer, sizeof m_buffer, &needed) != FALSE;
        CloseHandle(token);
        return ok && IsValidSid(Sid());
    }
    PSID Sid() { return reinterpret_cast<TOKEN_USER*>(m_buffer)->User.Sid; }

private:
    // A TOKEN_USER with the largest SID there is (SECURITY_MAX_SID_SIZE) fits.
    alignas(TOKEN_USER) unsigned char m_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// Security attributes of a new object: owner = our user, protected DACL with
// GENERIC_ALL for our user and for SYSTEM, nothing else. Owns the descriptor.
class KovOwnerOnlySecurity {
public:
    bool Build(PSID user)
    {
        LPWSTR sid = nullptr;
        if (!ConvertSidToStringSidW(user, &sid)) {
            return false;
        }
        const std::wstring sddl = std::wstring(L"O:") + sid + L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                                  nullptr)) {
            m_descriptor = nullptr;
            return false;
        }
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return true;
    }
    ~KovOwnerOnlySecurity()
    {
        if (m_descriptor != nullptr) {
            LocalFree(m_descriptor);
        }
    }
    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// True when the object behind `object` is owned by `user` and its DACL lets
// nobody but `user` and SYSTEM in. Reads only the object's security, never its bytes.
bool IsOwnerOnly(HANDLE object, PSID user)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    bool ok = owner != nullptr && IsValidSid(owner) && EqualSid(owner, user) && dacl != nullptr &&
              CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
            ok = false;
        } else if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            PSID grantee = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            ok = EqualSid(grantee, user) || EqualSid(grantee, systemSid);
        } else {
            // Denials take nothing away from the rule; every other kind of entry may grant someone.
            ok = ace->AceType == ACCESS_DENIED_ACE_TYPE;
        }
    }
    LocalFree(descriptor);
    return ok;
}

// Maps all of an existing object and checks that the view is `expected` bytes
// (rounded to pages), committed and writable. The view on success, else null and *result.
void* MapExisting(HANDLE object, std::size_t expected, int* result)
{
    void* view = MapViewOfFile(object, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        *result = kKovWaveSystemError;
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
        info.Protect != PAGE_READWRITE || info.RegionSize != PageRounded(expected)) {
        UnmapViewOfFile(view);
        *result = kKovWaveLayoutMismatch;
        return nullptr;
    }
    *result = kKovWaveOk;
    return view;
}

// Creates or opens the section `objectName` of `size` bytes. On kKovWaveOk,
// *object and *view are set and *created tells which; on failure nothing is left open.
int OpenSection(const std::wstring& objectName, std::size_t size, PSID user, KovOwnerOnlySecurity& security,
                HANDLE* object, void** view, bool* created)
{
    const unsigned long long total = size;
    SetLastError(ERROR_SUCCESS);  // only ERROR_ALREADY_EXISTS after a success tells an existing object
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE | SEC_COMMIT,
                                  static_cast<DWORD>(total >> 32), static_cast<DWORD>(total), objectName.c_str());
    if (h == nullptr) {
        return CreateFailure(GetLastError());
    }
    const bool mine = GetLastError() != ERROR_ALREADY_EXISTS;
    int result = kKovWaveOk;
    void* base = nullptr;
    if (mine) {
        base = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
        result = base == nullptr ? kKovWaveSystemError : kKovWaveOk;
    } else if (!IsOwnerOnly(h, user)) {
        result = kKovWaveNotOwned;
    } else {
        base = MapExisting(h, size, &result);
    }
    if (result != kKovWaveOk) {
        CloseHandle(h);
        return result;
    }
    *object = h;
    *view = base;
    *created = mine;
    return kKovWaveOk;
}

// A generation counter: a section holding one LONG.
class KovGenerationCounter {
public:
    // Creates the counter when absent (owner-only), or opens ours.
    int Create(const std::wstring& objectName, PSID user, KovOwnerOnlySecurity& security)
    {
        bool created = false;
        void* view = nullptr;
        const int result = OpenSection(objectName, sizeof(LONG), user, security, &m_handle, &view, &created);
        m_value = static_cast<volatile LONG*>(view);
        return result;
    }
    // Opens an existing counter of ours; false when there is none (or it is not ours).
    bool OpenExisting(const std::wstring& objectName, PSID user)
    {
        HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, objectName.c_str());
        if (h == nullptr) {
            return false;
        }
        int result = kKovWaveNotOwned;
        void* view = IsOwnerOnly(h, user) ? MapExisting(h, sizeof(LONG), &result) : nullptr;
        if (view == nullptr) {
            CloseHandle(h);
            return false;
        }
        m_handle = h;
        m_value = static_cast<volatile LONG*>(view);
        return true;
    }
    LONG Value() const { return InterlockedCompareExchange(m_value, 0, 0); }
    void Advance() { InterlockedIncrement(m_value); }
    // Keeps the counter object alive through its handle; the view goes.
    HANDLE Keep()
    {
        Unmap();
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }
    ~KovGenerationCounter()
    {
        Unmap();
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }

private:
    void Unmap()
    {
        if (m_value != nullptr) {
            UnmapViewOfFile(const_cast<LONG*>(m_value));
            m_value = nullptr;
        }
    }
    HANDLE m_handle = nullptr;
    volatile LONG* m_value = nullptr;
};

}  // namespace

int KovShmRegion::Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created)
{
    if (size == 0) {
        return kKovWaveSystemError;  // a pagefile section cannot be empty
    }
    KovTokenUser user;
    KovOwnerOnlySecurity security;
    if (!user.Load() || !security.Build(user.Sid())) {
        return kKovWaveSystemError;
    }
    KovGenerationCounter family;
    KovGenerationCounter generation;
    if (const int r = family.Create(ObjectName("fam", FamilyOf(name)), user.Sid(), security); r != kKovWaveOk) {
        return r;
    }
    if (const int r = generation.Create(ObjectName("gen", name), user.Sid(), security); r != kKovWaveOk) {
        return r;
    }
    const std::string numbered = name + "#" + std::to_string(static_cast<long>(family.Value())) + "." +
                                 std::to_string(static_cast<long>(generation.Value()));
    WinObjects objects;
    objects.family = family.Keep();
    objects.generation = generation.Keep();
    void* base = nullptr;
    bool mine = false;
    const int opened =
        OpenSection(ObjectName("map", numbered), size, user.Sid(), security, &objects.mapping, &base, &mine);
    if (opened != kKovWaveOk) {
        CloseAll(objects);
        return opened;
    }
    auto* keep = new (std::nothrow) WinObjects(objects);
    KovShmRegion* region = keep == nullptr ? nullptr : new (std::nothrow) KovShmRegion(name, base, size, keep, -1);
    if (region == nullptr) {
        delete keep;
        UnmapViewOfFile(base);
        CloseAll(objects);
        return kKovWaveNoMemory;
    }
    *out = region;
    *created = mine;
    return kKovWaveOk;
}

KovShmRegion::~KovShmRegion()
{
    UnmapViewOfFile(m_data);
    auto* objects = static_cast<WinObjects*>(m_os);
    CloseAll(*objects);
    delete objects;
}

bool KovShmRegion::Broken() const
{
    return false;  // a section cannot shrink under a view
}

unsigned KovShmRegion::TakeGuardRestores()
{
    return 0;  // no fault guard: nothing can replace it
}

int KovShmRegion::Unlink(const std::string& name)
{
    // Only a name somebody still holds has a counter; otherwise nothing is left to remove.
    KovTokenUser user;
    KovGenerationCounter generation;
    if (user.Load() && generation.OpenExisting(ObjectName("gen", name), user.Sid())) {
        generation.Advance();
    }
    return kKovWaveOk;
}

void KovShmRegion::UnlinkFamily(const std::string& prefix)
{
    // Names that are no family of their own ("/ns" alone) have nothing to advance.
    if (FamilyOf(prefix) != prefix) {
        return;
    }
    KovTokenUser user;
    KovGenerationCounter family;
    if (user.Load() && family.OpenExisting(ObjectName("fam", prefix), user.Sid())) {
        family.Advance();
    }
}

void KovShmRegion::EndFamily(const std::string& prefix)
{
    UnlinkFamily(prefix);
}

int KovShmRegion::Open(const std::string& name, std::size_t size, const KovShmOwner* owner, bool clearSquatters,
                       KovShmRegion** out, bool* created)
{
    // Sections are owner-only by their security descriptor; there is no folder to clear and no owner to give to.
    (void)clearSquatters;
    if (owner != nullptr) {
        return kKovWaveUnsupported;
    }
    return Open(name, size, out, created);
}

int KovShmRegion::PathOf(const std::string& name, std::string* path)
{
    if (path == nullptr) {
        return kKovWaveNullArgument;
    }
    *path = name;
    return kKovWaveOk;
}

bool KovShmRegion::LastRefusal(KovShmRefusal* refusal)
{
    (void)refusal;
    return false;
}

void KovShmRegion::ClearRefusal() {}

void KovShmRegion::RecordRefusal(const std::string& name)
{
    (void)name;
}

int KovShmRegion::UnlinkName() const
{
    return Unlink(m_name);
}

int KovShmRegion::GiveTo(const KovShmOwner& owner) const
{
    (void)owner;
    return kKovWaveUnsupported;
}

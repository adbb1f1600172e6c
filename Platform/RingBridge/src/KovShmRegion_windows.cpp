// Windows: a named, pagefile-backed file mapping, committed at creation.
// There is no lock: nothing in the mapping is trusted.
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
// Names live in the namespace of KovShmNamespace (a private one where the OS
// has them). Every object (mapping or counter) is created with the security of
// KovShmSecurity: owned by our token's user, granted to the trusted users and
// SYSTEM only, labelled against lower integrity levels. An object that already
// exists is used only when that security accepts it, it is backed by the
// paging file (not by a file someone else can read or change) and its view is
// the committed size we expect; otherwise its bytes are neither read nor
// written and the refusal is recorded. Sections are sized and zeroed
// atomically by CreateFileMappingW, so nothing ever waits for a creator here.
#include "KovShmRegion.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <string>

#include "KovShmNamespace_windows.h"
#include "KovShmSecurity_windows.h"
#include "KovWaveResult.h"

namespace {

void Refuse(const std::wstring& objectName, HANDLE object)
{
    KovShmRefusal refusal;
    refusal.path.assign(objectName.begin(), objectName.end());
    if (object != nullptr) {
        KovShmDescribe(object, &refusal.uid, &refusal.mode);
    }
    KovShmRegion::NoteRefusal(refusal);
}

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
std::wstring ObjectName(const std::wstring& prefix, const char* kind, const std::string& name)
{
    const std::string bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    const std::string narrow = std::string("kov") + kind + ":" + bare;
    return prefix + std::wstring(narrow.begin(), narrow.end());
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

// An existing section's bytes may be used: its security accepts it, the paging
// file backs it and its view has the expected size. The view on success, else
// null, *result and the refusal recorded.
void* AcceptExisting(const std::wstring& objectName, HANDLE h, std::size_t size, const KovShmSecurity& security,
                     int* result)
{
    unsigned long attributes = 0;
    void* view = nullptr;
    if (!security.Accepts(h) || !KovShmPagefileBacked(h, &attributes)) {
        *result = kKovWaveNotOwned;
    } else {
        view = MapExisting(h, size, result);
    }
    if (view == nullptr) {
        Refuse(objectName, h);
    }
    return view;
}

// Creates or opens the section `objectName` of `size` bytes. On kKovWaveOk,
// *object and *view are set and *created tells which; on failure nothing is left open.
int OpenSection(const std::wstring& objectName, std::size_t size, KovShmSecurity& security, HANDLE* object, void** view,
                bool* created)
{
    const unsigned long long total = size;
    SetLastError(ERROR_SUCCESS);  // only ERROR_ALREADY_EXISTS after a success tells an existing object
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE | SEC_COMMIT,
                                  static_cast<DWORD>(total >> 32), static_cast<DWORD>(total), objectName.c_str());
    if (h == nullptr) {
        const int failure = CreateFailure(GetLastError());
        if (failure == kKovWaveNotOwned) {
            Refuse(objectName, nullptr);
        }
        return failure;
    }
    const bool mine = GetLastError() != ERROR_ALREADY_EXISTS;
    int result = kKovWaveOk;
    void* base = nullptr;
    if (mine) {
        base = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
        result = base == nullptr ? kKovWaveSystemError : kKovWaveOk;
    } else {
        base = AcceptExisting(objectName, h, size, security, &result);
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
    // Creates the counter when absent, or opens ours.
    int Create(const std::wstring& objectName, KovShmSecurity& security)
    {
        bool created = false;
        void* view = nullptr;
        const int result = OpenSection(objectName, sizeof(LONG), security, &m_handle, &view, &created);
        m_value = static_cast<volatile LONG*>(view);
        return result;
    }
    // Opens an existing counter owned by our user or the host's, whoever it was given to; false when there is none.
    bool OpenExisting(const std::wstring& objectName, const KovShmSecurity& security)
    {
        HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, objectName.c_str());
        if (h == nullptr) {
            return false;
        }
        unsigned long attributes = 0;
        int result = kKovWaveNotOwned;
        void* view = security.OwnedByUs(h) && KovShmPagefileBacked(h, &attributes)
                         ? MapExisting(h, sizeof(LONG), &result)
                         : nullptr;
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

// The prefix of this process's object names, or the namespace's failure.
int Prefix(std::wstring* prefix)
{
    bool isPrivate = false;
    return KovShmNamespace::Current(prefix, &isPrivate);
}

// Advances the counter `kind` of `name` when one of ours exists (somebody still holds a name it numbers).
void AdvanceCounter(const char* kind, const std::string& name)
{
    std::wstring prefix;
    KovShmSecurity security;
    KovGenerationCounter counter;
    if (Prefix(&prefix) == kKovWaveOk && security.Load(std::string()) == kKovWaveOk &&
        counter.OpenExisting(ObjectName(prefix, kind, name), security)) {
        counter.Advance();
    }
}

int OpenRegion(const std::string& name, std::size_t size, const std::string& sessionSid, WinObjects* objects,
               void** base, bool* created)
{
    std::wstring prefix;
    KovShmSecurity security;
    if (const int r = Prefix(&prefix); r != kKovWaveOk) {
        return r;
    }
    if (const int r = security.Load(sessionSid); r != kKovWaveOk) {
        return r;
    }
    KovGenerationCounter family;
    KovGenerationCounter generation;
    if (const int r = family.Create(ObjectName(prefix, "fam", FamilyOf(name)), security); r != kKovWaveOk) {
        return r;
    }
    if (const int r = generation.Create(ObjectName(prefix, "gen", name), security); r != kKovWaveOk) {
        return r;
    }
    const std::string numbered = name + "#" + std::to_string(static_cast<long>(family.Value())) + "." +
                                 std::to_string(static_cast<long>(generation.Value()));
    objects->family = family.Keep();
    objects->generation = generation.Keep();
    const int opened =
        OpenSection(ObjectName(prefix, "map", numbered), size, security, &objects->mapping, base, created);
    if (opened != kKovWaveOk) {
        CloseAll(*objects);
    }
    return opened;
}

}  // namespace

int KovShmRegion::Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created)
{
    return Open(name, size, nullptr, false, out, created);
}

int KovShmRegion::Open(const std::string& name, std::size_t size, const KovShmOwner* owner, bool clearSquatters,
                       KovShmRegion** out, bool* created)
{
    // Sections are guarded by their security descriptor; there is no folder to clear.
    (void)clearSquatters;
    if (size == 0) {
        return kKovWaveSystemError;  // a pagefile section cannot be empty
    }
    if (owner != nullptr && owner->sid.empty()) {
        return kKovWaveUnsupported;  // a POSIX user id names nobody here
    }
    WinObjects objects;
    void* base = nullptr;
    bool mine = false;
    const int opened = OpenRegion(name, size, owner == nullptr ? std::string() : owner->sid, &objects, &base, &mine);
    if (opened != kKovWaveOk) {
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
    AdvanceCounter("gen", name);
    return kKovWaveOk;
}

void KovShmRegion::UnlinkFamily(const std::string& prefix)
{
    // Names that are no family of their own ("/ns" alone) have nothing to advance.
    if (FamilyOf(prefix) == prefix) {
        AdvanceCounter("fam", prefix);
    }
}

void KovShmRegion::EndFamily(const std::string& prefix)
{
    UnlinkFamily(prefix);
}

int KovShmRegion::PathOf(const std::string& name, std::string* path)
{
    if (path == nullptr) {
        return kKovWaveNullArgument;
    }
    *path = name;
    return kKovWaveOk;
}

void KovShmRegion::RecordRefusal(const std::string& name)
{
    std::wstring prefix;
    if (Prefix(&prefix) == kKovWaveOk) {
        Refuse(ObjectName(prefix, "map", name), nullptr);
    }
}

int KovShmRegion::UnlinkName() const
{
    return Unlink(m_name);
}

int KovShmRegion::GiveTo(const KovShmOwner& owner) const
{
    if (owner.sid.empty()) {
        return kKovWaveUnsupported;
    }
    KovShmSecurity security;
    if (const int r = security.Load(owner.sid); r != kKovWaveOk) {
        return r;
    }
    const auto* objects = static_cast<const WinObjects*>(m_os);
    for (HANDLE h : {objects->mapping, objects->generation, objects->family}) {
        if (!security.Apply(h)) {
            return kKovWaveSystemError;
        }
    }
    return kKovWaveOk;
}

int KovShmRegion::ParseOwnerSid(const char* sid, KovShmOwner* owner)
{
    if (sid == nullptr || owner == nullptr) {
        return kKovWaveNullArgument;
    }
    return KovShmParseUserSid(sid, &owner->sid) ? kKovWaveOk : kKovWaveBadSid;
}

int KovShmRegion::ObjectNamespace(std::string* prefix, bool* isPrivate)
{
    std::wstring wide;
    const int r = KovShmNamespace::Current(&wide, isPrivate);
    if (r == kKovWaveOk) {
        prefix->assign(wide.begin(), wide.end());
    }
    return r;
}

bool KovShmRegion::TakeNamespaceFallback()
{
    return KovShmNamespace::TakeFallback();
}

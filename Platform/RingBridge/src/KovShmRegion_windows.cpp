// Windows: a named, pagefile-backed file mapping with a named mutex as the
// shared lock.
//
// A Windows named object lives only while some process holds it, and its name
// cannot be taken away from a holder. To give "unlink" its POSIX meaning (the
// name is free for a fresh object, mappings already made stay valid), the
// mapping and the mutex carry two generation numbers in their names: one of
// the name itself, advanced by Unlink, and one of its family, advanced by
// UnlinkFamily. A family is the name up to its second '.' ("/ns.7" for both
// "/ns.7" and "/ns.7.Speaker"), which is how session objects and their rings
// are named. The counters are small mappings of their own; every region keeps
// both open, so a counter lives exactly as long as some process uses an object
// it numbers, and starts again at 0 when nobody does.
#include "KovShmRegion.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <thread>

#include "KovWaveResult.h"

namespace {

// The header in front of the caller's bytes: written by the creator once the
// object is sized and zeroed, checked by every opener. Keeps the data 64-byte aligned.
constexpr std::size_t kHeaderArea = 64;
constexpr LONG kHeaderMagic = 0x4B53484D;  // "KSHM"

struct RegionHeader {
    volatile LONG magic;  // kHeaderMagic once published; written with a full barrier
    LONG reserved;
    volatile LONG64 size; // the caller's size, stored before magic
};
static_assert(sizeof(RegionHeader) <= kHeaderArea, "the header must fit its area");

// The OS objects behind one region; never closed (regions live until exit).
struct WinObjects {
    HANDLE family = nullptr;
    HANDLE generation = nullptr;
    HANDLE mapping = nullptr;
    HANDLE mutex = nullptr;
};

using Clock = std::chrono::steady_clock;

// Object names may hold any character but a backslash; ours never contain one
// (names are "/" plus [A-Za-z0-9_.-]). The kind prefixes keep the objects of
// one name apart, since mappings, mutexes and counters share one namespace.
std::string ObjectName(const char* kind, const std::string& name)
{
    const std::string bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    return std::string("Local\\kov") + kind + ":" + bare;
}

std::string FamilyOf(const std::string& name)
{
    const std::size_t first = name.find('.');
    const std::size_t second = first == std::string::npos ? first : name.find('.', first + 1);
    return second == std::string::npos ? name : name.substr(0, second);
}

// A generation counter: a mapping holding one LONG. `create`: made when absent.
class Counter {
public:
    bool Open(const std::string& objectName, bool create)
    {
        m_handle = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                               objectName.c_str())
                          : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, objectName.c_str());
        if (m_handle == nullptr) {
            return false;
        }
        m_value = static_cast<volatile LONG*>(MapViewOfFile(m_handle, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
        return m_value != nullptr;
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
    ~Counter()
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

// Waits until the creator has published the header: kKovWaveTimeout when it
// never does, kKovWaveLayoutMismatch when the object has another size.
int WaitForHeader(const RegionHeader* header, std::size_t size, Clock::time_point deadline)
{
    for (;;) {
        if (InterlockedCompareExchange(const_cast<volatile LONG*>(&header->magic), 0, 0) == kHeaderMagic) {
            return header->size == static_cast<LONG64>(size) ? kKovWaveOk : kKovWaveLayoutMismatch;
        }
        if (Clock::now() >= deadline) {
            return kKovWaveTimeout;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CloseAll(WinObjects& objects)
{
    for (HANDLE h : {objects.mutex, objects.mapping, objects.generation, objects.family}) {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
}

}  // namespace

int KovShmRegion::Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAttachTimeoutMs);
    const unsigned long long total = kHeaderArea + static_cast<unsigned long long>(size);
    Counter family;
    Counter generation;
    if (!family.Open(ObjectName("fam", FamilyOf(name)), true) || !generation.Open(ObjectName("gen", name), true)) {
        return kKovWaveSystemError;
    }
    const std::string numbered = name + "#" + std::to_string(static_cast<long>(family.Value())) + "." +
                                 std::to_string(static_cast<long>(generation.Value()));
    WinObjects objects;
    objects.family = family.Keep();
    objects.generation = generation.Keep();
    objects.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(total >> 32), static_cast<DWORD>(total),
                                         ObjectName("map", numbered).c_str());
    const bool mine = objects.mapping != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    objects.mutex = objects.mapping == nullptr
                        ? nullptr
                        : CreateMutexA(nullptr, FALSE, ObjectName("lock", numbered).c_str());
    void* base = objects.mutex == nullptr
                     ? nullptr
                     : MapViewOfFile(objects.mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(total));
    if (base == nullptr) {
        // A smaller existing object cannot be mapped at our size: another layout.
        const int result = objects.mapping != nullptr && objects.mutex != nullptr && !mine
                               ? kKovWaveLayoutMismatch
                               : kKovWaveSystemError;
        CloseAll(objects);
        return result;
    }
    auto* header = static_cast<RegionHeader*>(base);
    if (mine) {
        // Pagefile-backed mappings start zeroed; publish the size, then the magic.
        header->size = static_cast<LONG64>(size);
        InterlockedExchange(&header->magic, kHeaderMagic);
    } else if (const int waited = WaitForHeader(header, size, deadline); waited != kKovWaveOk) {
        UnmapViewOfFile(base);
        CloseAll(objects);
        return waited;
    }
    auto* keep = new (std::nothrow) WinObjects(objects);
    KovShmRegion* region =
        keep == nullptr ? nullptr
                        : new (std::nothrow) KovShmRegion(name, static_cast<unsigned char*>(base) + kHeaderArea,
                                                          size, keep);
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

int KovShmRegion::Unlink(const std::string& name)
{
    // Only a name somebody still holds has a counter; otherwise nothing is left to remove.
    Counter generation;
    if (generation.Open(ObjectName("gen", name), false)) {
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
    Counter family;
    if (family.Open(ObjectName("fam", prefix), false)) {
        family.Advance();
    }
}

int KovShmRegion::Lock()
{
    const DWORD r = WaitForSingleObject(static_cast<WinObjects*>(m_lock)->mutex, INFINITE);
    // WAIT_ABANDONED: the holder died with the lock held; indices are only ever
    // stored whole after the copy they cover, so the control block is consistent
    // and the lock is ours.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? kKovWaveOk : kKovWaveLockFailed;
}

void KovShmRegion::Unlock()
{
    ReleaseMutex(static_cast<WinObjects*>(m_lock)->mutex);
}

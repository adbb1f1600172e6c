// Windows: a named, pagefile-backed file mapping with a named mutex as the
// shared lock.
//
// A Windows named object lives only while some process holds it, and its name
// cannot be taken away from a holder. To give "unlink" its POSIX meaning (the
// name is free for a fresh object, mappings already made stay valid), every
// name has a small generation counter object, and the mapping and the mutex
// carry the current generation in their names. Unlink advances the counter.
// Every region keeps its counter object open, so a counter lives exactly as
// long as some process uses any generation of that name.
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
    HANDLE generation = nullptr;
    HANDLE mapping = nullptr;
    HANDLE mutex = nullptr;
};

using Clock = std::chrono::steady_clock;

// Object names may hold any character but a backslash; ours never contain one
// (names are "/" plus [A-Za-z0-9_.-]). The kind prefixes keep the three objects
// of one name apart, since mappings and mutexes share one namespace.
std::string ObjectName(const char* kind, const std::string& name)
{
    const std::string bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    return std::string("Local\\kov") + kind + ":" + bare;
}

std::string WithGeneration(const char* kind, const std::string& name, LONG generation)
{
    return ObjectName(kind, name) + "#" + std::to_string(static_cast<long>(generation));
}

// Opens (creating when absent) the counter of `name` and maps it.
HANDLE OpenGeneration(const std::string& name, volatile LONG** counter)
{
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                  ObjectName("gen", name).c_str());
    if (h == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG));
    if (view == nullptr) {
        CloseHandle(h);
        return nullptr;
    }
    *counter = static_cast<volatile LONG*>(view);
    return h;
}

// Waits until the creator has published the header; false when it never does
// or the object has another size.
bool WaitForHeader(const RegionHeader* header, std::size_t size, Clock::time_point deadline)
{
    for (;;) {
        if (InterlockedCompareExchange(const_cast<volatile LONG*>(&header->magic), 0, 0) == kHeaderMagic) {
            return header->size == static_cast<LONG64>(size);
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CloseAll(WinObjects& objects)
{
    for (HANDLE h : {objects.mutex, objects.mapping, objects.generation}) {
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
    WinObjects objects;
    volatile LONG* counter = nullptr;
    objects.generation = OpenGeneration(name, &counter);
    if (objects.generation == nullptr) {
        return kKovWaveSystemError;
    }
    const LONG generation = InterlockedCompareExchange(counter, 0, 0);
    UnmapViewOfFile(const_cast<LONG*>(counter));

    objects.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(total >> 32), static_cast<DWORD>(total),
                                         WithGeneration("map", name, generation).c_str());
    const bool mine = objects.mapping != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    objects.mutex = objects.mapping == nullptr
                        ? nullptr
                        : CreateMutexA(nullptr, FALSE, WithGeneration("lock", name, generation).c_str());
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
    } else if (!WaitForHeader(header, size, deadline)) {
        UnmapViewOfFile(base);
        CloseAll(objects);
        return kKovWaveLayoutMismatch;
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
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, ObjectName("gen", name).c_str());
    if (h == nullptr) {
        return kKovWaveOk;
    }
    void* view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG));
    int result = kKovWaveSystemError;
    if (view != nullptr) {
        InterlockedIncrement(static_cast<volatile LONG*>(view));
        UnmapViewOfFile(view);
        result = kKovWaveOk;
    }
    CloseHandle(h);
    return result;
}

void KovShmRegion::UnlinkFamily(const std::string&)
{
    // Windows offers no listing of named objects: only the names this process
    // knows are removed (by the caller, through Unlink).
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

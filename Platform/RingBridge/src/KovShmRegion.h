// A named block of memory shared between processes. Nothing in it is trusted:
// the region only guarantees who may open it (our effective user, nobody else)
// and that its size is the one asked for. The OS-specific half lives in
// KovShmRegion_<os>.cpp; everything built on it is OS-independent.
#ifndef KOV_SHM_REGION_H
#define KOV_SHM_REGION_H

#include <cstddef>
#include <string>
#include <utility>

class KovShmRegion {
public:
    // Bound of every wait for another process that is still creating an object (per object, no lock held).
    static constexpr int kAttachTimeoutMs = 500;
    // Maps `name` ("/" then [A-Za-z0-9_.-]). Absent: created exclusively, owner-only, exactly `size` bytes, allocated
    // (posix_fallocate: a full disk fails here, never later), zero; *created = true. Present: used only if its owner
    // is our effective user, nobody else has any access to it and its size is `size` (waits, bounded, while a creator
    // is still sizing it). Results: kKovWaveOk, kKovWaveNotOwned, kKovWaveLayoutMismatch, kKovWaveTimeout,
    // kKovWaveNoSpace, kKovWaveSystemError, kKovWaveNoMemory, kKovWaveUnguarded (POSIX: the fault guard could not
    // take the mapping; nothing is left mapped). Blocking (bounded). Any thread.
    static int Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created);
    static int Unlink(const std::string& name);           // removes the name; mappings stay valid
    static void UnlinkFamily(const std::string& prefix);  // best effort, as today
    ~KovShmRegion();                                      // unmaps; the caller guarantees no access is in flight
    KovShmRegion(const KovShmRegion&) = delete;
    KovShmRegion& operator=(const KovShmRegion&) = delete;
    void* Data() const
    {
        return m_data;
    }  // `size` bytes, 64-byte aligned; the object starts here (no lock area any more)
    std::size_t Size() const { return m_size; }
    const std::string& Name() const { return m_name; }
    // True once an access to the mapping faulted and was absorbed (POSIX: another process shrank the object; the
    // mapping was replaced with private zero pages so the access completed safely). A broken region stays broken.
    bool Broken() const;
    // How many times since the last call an open found another SIGBUS handler installed in place of the fault guard's
    // and put the guard's back, passing faults outside our mappings on to the other (POSIX; 0 elsewhere). Any thread.
    static unsigned TakeGuardRestores();

private:
    KovShmRegion(std::string name, void* data, std::size_t size, void* os, int guardSlot)
        : m_name(std::move(name)), m_data(data), m_size(size), m_os(os), m_guardSlot(guardSlot)
    {
    }

    // All fixed at Open; read by any thread.
    const std::string m_name;
    void* const m_data;
    const std::size_t m_size;
    [[maybe_unused]] void* const m_os;  // the OS objects behind the mapping (Windows handles), or null; owned
    const int m_guardSlot;              // the fault guard's slot of this mapping (POSIX), or -1 when unguarded
};

#endif  // KOV_SHM_REGION_H

// A named block of memory shared between processes, with one lock that every
// process mapping it shares. The OS-specific half lives in KovShmRegion_<os>.cpp;
// everything built on it is OS-independent.
#ifndef KOV_SHM_REGION_H
#define KOV_SHM_REGION_H

#include <cstddef>
#include <string>
#include <utility>

class KovShmRegion {
public:
    // How long an opener waits for another process that is still creating an object.
    static constexpr int kAttachTimeoutMs = 3000;

    // Maps the object `name` ("/" followed by [A-Za-z0-9_.-]), creating it with
    // `size` zero bytes when it does not exist. Exactly one process sees
    // *created == true: it must initialise the contents and publish them; the
    // others wait for that themselves. The lock is ready when this returns in
    // the creator. Blocking, bounded by kAttachTimeoutMs. Any thread.
    static int Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created);

    // Removes the name; existing mappings stay valid. Any thread.
    static int Unlink(const std::string& name);

    // Removes, best effort, every object named `prefix` or `prefix` + "." + anything,
    // including objects that other processes created. Any thread.
    static void UnlinkFamily(const std::string& prefix);

    KovShmRegion(const KovShmRegion&) = delete;
    KovShmRegion& operator=(const KovShmRegion&) = delete;

    // The `size` bytes asked for at Open; valid until the process ends (never unmapped).
    void* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    const std::string& Name() const { return m_name; }

    // Takes the shared lock; 0 on success. A holder that died with the lock held
    // is recovered: the lock is made consistent and handed over. Blocking.
    int Lock();
    void Unlock();

private:
    KovShmRegion(std::string name, void* data, std::size_t size, void* lock)
        : m_name(std::move(name)), m_data(data), m_size(size), m_lock(lock)
    {
    }

    const std::string m_name;
    void* const m_data;
    const std::size_t m_size;
    void* const m_lock;  // the OS lock object (inside the mapping on POSIX)
};

// Holds a region's lock for one scope.
class KovShmLockGuard {
public:
    explicit KovShmLockGuard(KovShmRegion& region) : m_region(region), m_result(region.Lock()) {}
    ~KovShmLockGuard()
    {
        if (m_result == 0) {
            m_region.Unlock();
        }
    }
    KovShmLockGuard(const KovShmLockGuard&) = delete;
    KovShmLockGuard& operator=(const KovShmLockGuard&) = delete;

    bool Locked() const { return m_result == 0; }

private:
    KovShmRegion& m_region;
    const int m_result;
};

#endif  // KOV_SHM_REGION_H

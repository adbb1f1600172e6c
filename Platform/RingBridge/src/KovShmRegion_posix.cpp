// POSIX shared memory (shm_open + mmap) with a process-shared robust mutex
// stored in front of the caller's bytes.
#include "KovShmRegion.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "KovWaveResult.h"

namespace {

// Bytes in front of the caller's data that hold the mutex; keeps the data 64-byte aligned.
constexpr std::size_t kLockArea = 64;
static_assert(sizeof(pthread_mutex_t) <= kLockArea, "the mutex must fit its area");

using Clock = std::chrono::steady_clock;

int InitSharedMutex(void* where)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return kKovWaveLockFailed;
    }
    int r = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (r == 0) {
        r = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    }
    if (r == 0) {
        r = pthread_mutex_init(static_cast<pthread_mutex_t*>(where), &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return r == 0 ? kKovWaveOk : kKovWaveLockFailed;
}

// Waits until the creator has sized the object: kKovWaveTimeout when it never
// does, kKovWaveLayoutMismatch when the object has another size.
int WaitForSize(int fd, off_t total, Clock::time_point deadline)
{
    for (;;) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            return kKovWaveSystemError;
        }
        if (st.st_size == total) {
            return kKovWaveOk;
        }
        if (st.st_size != 0) {
            return kKovWaveLayoutMismatch;
        }
        if (Clock::now() >= deadline) {
            return kKovWaveTimeout;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Opens the descriptor of `name`, creating the object when absent. Retries when
// the object disappears between the two opens (another process removed it).
int OpenDescriptor(const char* name, bool* created, Clock::time_point deadline)
{
    for (;;) {
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        fd = shm_open(name, O_RDWR, 0);
        if (fd >= 0) {
            *created = false;
            return fd;
        }
        if (errno != ENOENT || Clock::now() >= deadline) {
            return -1;
        }
    }
}

}  // namespace

int KovShmRegion::Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAttachTimeoutMs);
    const std::size_t total = kLockArea + size;
    bool mine = false;
    const int fd = OpenDescriptor(name.c_str(), &mine, deadline);
    if (fd < 0) {
        return kKovWaveSystemError;
    }
    int result = kKovWaveOk;
    if (mine) {
        if (ftruncate(fd, static_cast<off_t>(total)) != 0) {
            result = kKovWaveSystemError;
        }
    } else {
        result = WaitForSize(fd, static_cast<off_t>(total), deadline);
    }
    void* base = MAP_FAILED;
    if (result == kKovWaveOk) {
        base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) {
            result = kKovWaveSystemError;
        }
    }
    close(fd);
    if (result == kKovWaveOk && mine) {
        result = InitSharedMutex(base);
    }
    KovShmRegion* region = nullptr;
    if (result == kKovWaveOk) {
        region = new (std::nothrow) KovShmRegion(name, static_cast<unsigned char*>(base) + kLockArea, size, base);
        if (region == nullptr) {
            result = kKovWaveNoMemory;
        }
    }
    if (result != kKovWaveOk) {
        if (base != MAP_FAILED) {
            munmap(base, total);
        }
        if (mine) {
            // Nobody else may wait for an object that will never be initialised.
            shm_unlink(name.c_str());
        }
        return result;
    }
    *out = region;
    *created = mine;
    return kKovWaveOk;
}

int KovShmRegion::Unlink(const std::string& name)
{
    return shm_unlink(name.c_str()) == 0 || errno == ENOENT ? kKovWaveOk : kKovWaveSystemError;
}

void KovShmRegion::UnlinkFamily(const std::string& prefix)
{
    // Linux lists POSIX shared memory objects in /dev/shm; elsewhere only the
    // names this process knows are removed (by the caller).
    if (prefix.size() < 2 || prefix[0] != '/') {
        return;
    }
    const std::string bare = prefix.substr(1);
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strncmp(n, bare.c_str(), bare.size()) != 0) {
            continue;
        }
        const char next = n[bare.size()];
        if (next == '\0' || next == '.') {
            shm_unlink(("/" + std::string(n)).c_str());
        }
    }
    closedir(dir);
}

int KovShmRegion::Lock()
{
    auto* mutex = static_cast<pthread_mutex_t*>(m_lock);
    const int r = pthread_mutex_lock(mutex);
    if (r == EOWNERDEAD) {
        // Indices are only ever stored whole after the copy they cover, so the
        // dead holder left the control block consistent.
        if (pthread_mutex_consistent(mutex) == 0) {
            return kKovWaveOk;
        }
        pthread_mutex_unlock(mutex);
        return kKovWaveLockFailed;
    }
    return r == 0 ? kKovWaveOk : kKovWaveLockFailed;
}

void KovShmRegion::Unlock()
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_lock));
}

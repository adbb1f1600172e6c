// POSIX shared memory: shm_open + posix_fallocate + mmap. No lock and nothing
// else of ours lives in the object; what an opener relies on comes from the OS
// (owner, mode, type and size of the object), never from its contents.
#include "KovShmRegion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "KovShmFaultGuard.h"
#include "KovWaveResult.h"

namespace {

using Clock = std::chrono::steady_clock;

// Flags added to every shm_open. Linux: never follow a symbolic link planted
// under the name, and never block on a FIFO or device planted there.
#if defined(__linux__)
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC;
constexpr int kAttachFlags = kOpenFlags | O_NONBLOCK;
#else
constexpr int kOpenFlags = 0;
constexpr int kAttachFlags = 0;
#endif

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// Allocates every byte of the object, extending it to `size` when shorter:
// kKovWaveNoSpace when the file system is full.
int Allocate(int fd, std::size_t size)
{
    int r;
    do {
        r = posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (r == EINTR);
    if (r == 0) {
        return kKovWaveOk;
    }
    return r == ENOSPC || r == EDQUOT ? kKovWaveNoSpace : kKovWaveSystemError;
}

// An object we may use: a regular file of our effective user that nobody else
// can access. Checked before anything is read, written, mapped or waited for.
bool OwnedByUs(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Creates `name` exclusively, owner-only, allocated at `size`. *fd = -1 with
// kKovWaveOk when the name already exists.
int Create(const char* name, std::size_t size, int* fd)
{
    *fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kOwnerOnly);
    if (*fd < 0) {
        return errno == EEXIST ? kKovWaveOk : errno == ENOSPC ? kKovWaveNoSpace : kKovWaveSystemError;
    }
    // The mode given to shm_open passed through the umask; make it exact.
    int result = fchmod(*fd, kOwnerOnly) == 0 ? Allocate(*fd, size) : kKovWaveSystemError;
    struct stat st;
    if (result == kKovWaveOk && (fstat(*fd, &st) != 0 || st.st_size != static_cast<off_t>(size))) {
        result = kKovWaveSystemError;
    }
    if (result != kKovWaveOk) {
        // Nobody may wait for, or use, an object that was never completed.
        close(*fd);
        *fd = -1;
        shm_unlink(name);
    }
    return result;
}

// Opens the existing object `name` and checks it: owner, access, type, then
// size (waiting, until `deadline`, while its creator has not sized it yet).
// *fd = -1 with kKovWaveOk when the name has gone meanwhile.
int Attach(const char* name, std::size_t size, Clock::time_point deadline, int* fd)
{
    *fd = shm_open(name, O_RDWR | kAttachFlags, 0);
    if (*fd < 0) {
        switch (errno) {
        case ENOENT:
            return kKovWaveOk;
        case EACCES:  // another user's object
        case ELOOP:   // a symbolic link
        case EISDIR:
        case EINVAL:  // glibc's shm_open reports a directory so
        case ENXIO:   // a FIFO, socket or device without a reader
            return kKovWaveNotOwned;
        default:
            return kKovWaveSystemError;
        }
    }
    int result = kKovWaveOk;
    for (;;) {
        struct stat st;
        if (fstat(*fd, &st) != 0) {
            result = kKovWaveSystemError;
            break;
        }
        if (!OwnedByUs(st)) {
            result = kKovWaveNotOwned;
            break;
        }
        if (st.st_size == static_cast<off_t>(size)) {
            // A peer may have sized the object without allocating it; allocate
            // now, so that a full file system fails here and not at an access.
            result = Allocate(*fd, size);
            break;
        }
        if (st.st_size != 0) {
            result = kKovWaveLayoutMismatch;
            break;
        }
        if (Clock::now() >= deadline) {
            result = kKovWaveTimeout;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result != kKovWaveOk) {
        close(*fd);
        *fd = -1;
    }
    return result;
}

}  // namespace

int KovShmRegion::Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created)
{
    if (out == nullptr || created == nullptr) {
        return kKovWaveNullArgument;
    }
    if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
        return kKovWaveSystemError;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAttachTimeoutMs);
    int fd = -1;
    bool mine = false;
    // Create, or else attach; again when the object vanishes in between.
    for (;;) {
        int result = Create(name.c_str(), size, &fd);
        if (result != kKovWaveOk) {
            return result;
        }
        if (fd >= 0) {
            mine = true;
            break;
        }
        result = Attach(name.c_str(), size, deadline, &fd);
        if (result != kKovWaveOk) {
            return result;
        }
        if (fd >= 0) {
            break;
        }
        if (Clock::now() >= deadline) {
            return kKovWaveTimeout;
        }
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    KovShmRegion* region = nullptr;
    int result = kKovWaveOk;
    if (base == MAP_FAILED) {
        result = mapError == ENOMEM ? kKovWaveNoMemory : kKovWaveSystemError;
    } else {
        // An unguarded mapping is never handed out: a peer that shrinks the
        // object could then kill us with any access.
        const int slot = KovShmFaultGuard::Register(base, size);
        region = slot < 0 ? nullptr : new (std::nothrow) KovShmRegion(name, base, size, nullptr, slot);
        if (region == nullptr) {
            KovShmFaultGuard::Unregister(slot);
            munmap(base, size);
            result = slot < 0 ? kKovWaveUnguarded : kKovWaveNoMemory;
        }
    }
    if (result != kKovWaveOk) {
        if (mine) {
            shm_unlink(name.c_str());
        }
        return result;
    }
    *out = region;
    *created = mine;
    return kKovWaveOk;
}

KovShmRegion::~KovShmRegion()
{
    KovShmFaultGuard::Unregister(m_guardSlot);
    munmap(m_data, m_size);
}

bool KovShmRegion::Broken() const
{
    return KovShmFaultGuard::Broken(m_guardSlot);
}

unsigned KovShmRegion::TakeGuardRestores()
{
    return KovShmFaultGuard::TakeRestores();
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

// POSIX shared memory: regular files in the objects' folder (KovShmFolder),
// opened relative to its descriptor, allocated with posix_fallocate and mapped
// with mmap. No lock and nothing else of ours lives in the object; what an
// opener relies on comes from the OS (type, links, owner, mode and size of the
// file), never from its contents. Mappings are not inherited by a forked child
// and no descriptor survives an exec.
#include "KovShmRegion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "KovShmFaultGuard.h"
#include "KovShmFolder.h"
#include "KovWaveResult.h"

namespace {

using Clock = std::chrono::steady_clock;

// Flags of every open of an object: never follow a symbolic link planted under
// the name, never block on a FIFO or become a terminal's process.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr int kAttachFlags = kOpenFlags | O_NONBLOCK;

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// Numbers the temporary names of objects being made in this process; any thread.
std::atomic<unsigned long> g_making{0};

void Refuse(const std::string& path, const struct stat& st)
{
    KovShmRefusal refusal;
    refusal.path = path;
    refusal.uid = static_cast<unsigned>(st.st_uid);
    refusal.mode = static_cast<unsigned>(st.st_mode);
    refusal.links = static_cast<unsigned>(st.st_nlink);
    KovShmRegion::NoteRefusal(refusal);
}

// The object's file name in the folder: `name` without its '/', one component.
bool Leaf(const std::string& name, std::string* leaf)
{
    if (name.size() < 2 || name[0] != '/' || name.find('/', 1) != std::string::npos || name == "/." || name == "/..") {
        return false;
    }
    *leaf = name.substr(1);
    return true;
}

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

// Can never be an object of ours, whoever made it: not a regular file, or a
// file with another name too (a hard link to some other object).
bool Squatter(const struct stat& st)
{
    return !S_ISREG(st.st_mode) || st.st_nlink != 1;
}

// An object we may use: a regular file with one name, of our effective user
// or of the session's owner, that nobody else can access. Checked before
// anything is read, written, mapped or waited for.
bool Acceptable(const struct stat& st, const KovShmOwner* owner)
{
    const bool user = st.st_uid == geteuid() || (owner != nullptr && st.st_uid == owner->uid);
    return !Squatter(st) && user && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Makes the object under a temporary name ('~' never occurs in an object
// name), complete (owner, mode, size, every byte allocated), and publishes it
// under `leaf` only if that is still free. *fd = -1 with kKovWaveOk when the
// name already exists, or when this process may not create in the folder
// (then it only attaches).
int Create(int dir, const std::string& leaf, std::size_t size, const KovShmOwner* owner, int* fd)
{
    const std::string temp = leaf + "~" + std::to_string(static_cast<long>(getpid())) + "-" +
                             std::to_string(g_making.fetch_add(1, std::memory_order_relaxed));
    *fd = openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kOwnerOnly);
    if (*fd < 0) {
        switch (errno) {
        case EACCES:
        case EPERM:
        case EROFS:
            return kKovWaveOk;
        case ENOSPC:
        case EDQUOT:
            return kKovWaveNoSpace;
        default:
            return kKovWaveSystemError;
        }
    }
    // The mode given to openat passed through the umask; make it exact.
    int result = fchmod(*fd, kOwnerOnly) == 0 ? kKovWaveOk : kKovWaveSystemError;
    if (result == kKovWaveOk && owner != nullptr && fchown(*fd, owner->uid, owner->gid) != 0) {
        result = kKovWaveSystemError;
    }
    if (result == kKovWaveOk) {
        result = Allocate(*fd, size);
    }
    struct stat st;
    if (result == kKovWaveOk && (fstat(*fd, &st) != 0 || st.st_size != static_cast<off_t>(size))) {
        result = kKovWaveSystemError;
    }
    bool taken = false;
    if (result == kKovWaveOk && renameat2(dir, temp.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            taken = true;
        } else if (errno == EINVAL || errno == ENOSYS) {
            // No exclusive rename here: a second name, then the first one goes.
            if (linkat(dir, temp.c_str(), dir, leaf.c_str(), 0) != 0) {
                taken = errno == EEXIST;
                result = taken ? kKovWaveOk : kKovWaveSystemError;
            }
        } else {
            result = kKovWaveSystemError;
        }
    }
    unlinkat(dir, temp.c_str(), 0);  // gone already after a rename
    if (result != kKovWaveOk || taken) {
        close(*fd);
        *fd = -1;
    }
    return result;
}

// Opens the existing object `leaf` and checks it: type, links, owner, access,
// then size (waiting, until `deadline`, while its creator has not sized it
// yet). *fd = -1 with kKovWaveOk when the name has gone meanwhile.
// *squatter: refused as something that can never be an object of ours.
int Attach(const KovShmFolder& folder, const std::string& leaf, std::size_t size, const KovShmOwner* owner,
           Clock::time_point deadline, int* fd, struct stat* st, bool* squatter)
{
    const std::string path = folder.Path() + "/" + leaf;
    *squatter = false;
    if (fstatat(folder.Fd(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        *fd = -1;
        return errno == ENOENT ? kKovWaveOk : kKovWaveSystemError;
    }
    if (Squatter(*st)) {
        // Not opened at all: a FIFO, device or socket is never touched.
        *fd = -1;
        *squatter = true;
        Refuse(path, *st);
        return kKovWaveNotOwned;
    }
    *fd = openat(folder.Fd(), leaf.c_str(), O_RDWR | kAttachFlags, 0);
    if (*fd < 0) {
        switch (errno) {
        case ENOENT:
            return kKovWaveOk;
        case EACCES:  // another user's object
            Refuse(path, *st);
            return kKovWaveNotOwned;
        case ELOOP:  // replaced meanwhile
        case EISDIR:
        case ENXIO:
            *squatter = true;
            Refuse(path, *st);
            return kKovWaveNotOwned;
        default:
            return kKovWaveSystemError;
        }
    }
    int result = kKovWaveOk;
    for (;;) {
        if (fstat(*fd, st) != 0) {
            result = kKovWaveSystemError;
            break;
        }
        if (!Acceptable(*st, owner)) {
            *squatter = Squatter(*st);
            result = kKovWaveNotOwned;
            break;
        }
        if (st->st_size == static_cast<off_t>(size)) {
            // A peer may have sized the object without allocating it; allocate
            // now, so that a full file system fails here and not at an access.
            result = Allocate(*fd, size);
            break;
        }
        if (st->st_size != 0) {
            result = kKovWaveLayoutMismatch;
            break;
        }
        if (Clock::now() >= deadline) {
            result = kKovWaveTimeout;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result == kKovWaveOk && owner != nullptr && (st->st_uid != owner->uid || st->st_gid != owner->gid)) {
        // One of ours in a session given away: the session's user gets it.
        result = fchown(*fd, owner->uid, owner->gid) == 0 ? kKovWaveOk : kKovWaveSystemError;
    }
    if (result != kKovWaveOk) {
        if (result == kKovWaveNotOwned || result == kKovWaveLayoutMismatch || result == kKovWaveTimeout) {
            Refuse(path, *st);
        }
        close(*fd);
        *fd = -1;
    }
    return result;
}

// Removes what stands at `leaf`: a file, link or node, or an empty directory.
bool Clear(int dir, const std::string& leaf)
{
    return unlinkat(dir, leaf.c_str(), 0) == 0 || errno == ENOENT ||
           ((errno == EISDIR || errno == EPERM) && unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0);
}

}  // namespace

int KovShmRegion::Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created)
{
    return Open(name, size, nullptr, false, out, created);
}

int KovShmRegion::Open(const std::string& name, std::size_t size, const KovShmOwner* owner, bool clearSquatters,
                       KovShmRegion** out, bool* created)
{
    if (out == nullptr || created == nullptr) {
        return kKovWaveNullArgument;
    }
    if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
        return kKovWaveSystemError;
    }
    std::string leaf;
    if (!Leaf(name, &leaf)) {
        return kKovWaveBadName;
    }
    std::shared_ptr<KovShmFolder> folder;
    KovShmRefusal refusal;
    int r = KovShmFolder::Current(&folder, &refusal);
    if (r != kKovWaveOk) {
        if (r == kKovWaveNotOwned) {
            KovShmRegion::NoteRefusal(refusal);
        }
        return r;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAttachTimeoutMs);
    int fd = -1;
    bool mine = false;
    bool cleared = false;
    struct stat st = {};
    // Create, or else attach; again when the object vanishes in between.
    for (;;) {
        r = folder->Ours() ? Create(folder->Fd(), leaf, size, owner, &fd) : kKovWaveOk;
        if (r != kKovWaveOk) {
            return r;
        }
        if (fd >= 0) {
            mine = true;
            break;
        }
        bool squatter = false;
        r = Attach(*folder, leaf, size, owner, deadline, &fd, &st, &squatter);
        if (r == kKovWaveNotOwned && squatter && clearSquatters && folder->Ours() && !cleared) {
            // The folder is ours: what can never be one of our objects does
            // not belong there. Removed, and the open tried once more.
            cleared = true;
            if (Clear(folder->Fd(), leaf)) {
                continue;
            }
        }
        if (r != kKovWaveOk) {
            return r;
        }
        if (fd >= 0) {
            break;
        }
        if (Clock::now() >= deadline) {
            return kKovWaveTimeout;
        }
        // Absent and not ours to create: its creator is on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (mine && fstat(fd, &st) != 0) {
        close(fd);
        unlinkat(folder->Fd(), leaf.c_str(), 0);
        return kKovWaveSystemError;
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    KovShmRegion* region = nullptr;
    r = kKovWaveOk;
    if (base == MAP_FAILED) {
        r = mapError == ENOMEM ? kKovWaveNoMemory : kKovWaveSystemError;
    } else if (madvise(base, size, MADV_DONTFORK) != 0) {
        // A child forked without exec (a helper that drops to another user)
        // must not inherit the session's memory.
        munmap(base, size);
        r = kKovWaveSystemError;
    } else {
        // An unguarded mapping is never handed out: a peer that shrinks the
        // object could then kill us with any access.
        const int slot = KovShmFaultGuard::Register(base, size);
        region = slot < 0 ? nullptr
                          : new (std::nothrow)
                                KovShmRegion(name, base, size, slot, folder, static_cast<unsigned long long>(st.st_dev),
                                             static_cast<unsigned long long>(st.st_ino));
        if (region == nullptr) {
            KovShmFaultGuard::Unregister(slot);
            munmap(base, size);
            r = slot < 0 ? kKovWaveUnguarded : kKovWaveNoMemory;
        }
    }
    if (r != kKovWaveOk) {
        if (mine) {
            unlinkat(folder->Fd(), leaf.c_str(), 0);
        }
        return r;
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
    std::string leaf;
    if (!Leaf(name, &leaf)) {
        return kKovWaveBadName;
    }
    std::shared_ptr<KovShmFolder> folder;
    KovShmRefusal refusal;
    const int r = KovShmFolder::Current(&folder, &refusal);
    if (r != kKovWaveOk) {
        return r;
    }
    return Clear(folder->Fd(), leaf) ? kKovWaveOk : kKovWaveSystemError;
}

int KovShmRegion::UnlinkName() const
{
    std::string leaf;
    if (m_folder == nullptr || !Leaf(m_name, &leaf)) {
        return kKovWaveBadName;
    }
    // Whatever stands at the name now goes: the session is over.
    return Clear(m_folder->Fd(), leaf) ? kKovWaveOk : kKovWaveSystemError;
}

int KovShmRegion::GiveTo(const KovShmOwner& owner) const
{
    std::string leaf;
    if (m_folder == nullptr || !Leaf(m_name, &leaf)) {
        return kKovWaveBadName;
    }
    const int fd = openat(m_folder->Fd(), leaf.c_str(), O_RDONLY | kAttachFlags);
    if (fd < 0) {
        return errno == ENOENT ? kKovWaveOk : kKovWaveSystemError;  // removed meanwhile: nothing to give
    }
    struct stat st;
    int r = kKovWaveOk;
    if (fstat(fd, &st) != 0) {
        r = kKovWaveSystemError;
    } else if (static_cast<unsigned long long>(st.st_dev) != m_device ||
               static_cast<unsigned long long>(st.st_ino) != m_inode) {
        r = kKovWaveOk;  // another file under our name now: not ours to give
    } else if (fchown(fd, owner.uid, owner.gid) != 0 || fchmod(fd, kOwnerOnly) != 0) {
        r = kKovWaveSystemError;
    }
    close(fd);
    return r;
}

int KovShmRegion::PathOf(const std::string& name, std::string* path)
{
    std::string leaf;
    if (path == nullptr || !Leaf(name, &leaf)) {
        return kKovWaveBadName;
    }
    *path = KovShmFolder::CurrentPath() + "/" + leaf;
    return kKovWaveOk;
}

void KovShmRegion::RecordRefusal(const std::string& name)
{
    std::string leaf;
    std::shared_ptr<KovShmFolder> folder;
    KovShmRefusal refusal;
    struct stat st;
    if (Leaf(name, &leaf) && KovShmFolder::Current(&folder, &refusal) == kKovWaveOk &&
        fstatat(folder->Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        Refuse(folder->Path() + "/" + leaf, st);
    }
}

void KovShmRegion::UnlinkFamily(const std::string& prefix)
{
    std::string bare;
    if (!Leaf(prefix, &bare)) {
        return;
    }
    std::shared_ptr<KovShmFolder> folder;
    KovShmRefusal refusal;
    if (KovShmFolder::Current(&folder, &refusal) != kKovWaveOk) {
        return;
    }
    const int fd = openat(folder->Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strncmp(n, bare.c_str(), bare.size()) != 0) {
            continue;
        }
        const char next = n[bare.size()];
        if (next == '\0' || next == '.') {
            unlinkat(folder->Fd(), n, 0);
        }
    }
    closedir(dir);
}

void KovShmRegion::EndFamily(const std::string& prefix)
{
    (void)prefix;  // every name was removed by itself; the folder is never listed
}

int KovShmRegion::ParseOwnerSid(const char* sid, KovShmOwner* owner)
{
    (void)sid;
    (void)owner;
    return kKovWaveUnsupported;  // users are uids here: DaxWaveSetSessionOwner
}

int KovShmRegion::ObjectNamespace(std::string* prefix, bool* isPrivate)
{
    (void)prefix;
    (void)isPrivate;
    return kKovWaveUnsupported;  // objects live in a folder: DaxWaveGetFolder
}

bool KovShmRegion::TakeNamespaceFallback()
{
    return false;  // no object namespace to fall back from
}

// The objects' folder on POSIX. Its parent comes from the host (or the
// default), never from another process; the folder itself is opened with
// O_NOFOLLOW relative to the parent and checked through its descriptor.
#include "KovShmFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "KovWaveResult.h"

namespace {

constexpr mode_t kFolderMode = 0711;

std::mutex g_mutex;                       // guards the two fields below; never held while the folder is opened
std::string g_setPath;                    // the host's choice; empty: the default
std::shared_ptr<KovShmFolder> g_current;  // the folder last opened, or null

std::string DefaultPath()
{
    const char* env = std::getenv("KOV_WAVE_DIR");
    if (env != nullptr && env[0] == '/') {
        return env;
    }
    return "/dev/shm/kov-audio-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool ValidPath(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path.size() >= 4096 || path.back() == '/') {
        return false;
    }
    const std::string leaf = path.substr(path.rfind('/') + 1);
    return leaf != "." && leaf != "..";
}

void Describe(const std::string& path, const struct stat& st, KovShmRefusal* refusal)
{
    refusal->path = path;
    refusal->uid = static_cast<unsigned>(st.st_uid);
    refusal->mode = static_cast<unsigned>(st.st_mode);
    refusal->links = static_cast<unsigned>(st.st_nlink);
}

// A folder we may use: a directory of ours, or of root (a process of a
// session's user under a root host), that nobody else can write.
bool Usable(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens and checks `leaf` in `parent`, making it first when missing.
// *fd = -1 with *st describing what is there when it is refused.
int OpenChecked(int parent, const char* leaf, int* fd, struct stat* st)
{
    const bool made = mkdirat(parent, leaf, kFolderMode) == 0;
    if (!made && errno != EEXIST) {
        return errno == ENOSPC ? kKovWaveNoSpace : kKovWaveSystemError;
    }
    *fd = openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0 && errno == EACCES) {
        // Another user's folder we may search but not list (a root host's, 0711).
        *fd = openat(parent, leaf, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (*fd < 0) {
        if (errno == ENOENT) {
            return kKovWaveSystemError;
        }
        return fstatat(parent, leaf, st, AT_SYMLINK_NOFOLLOW) == 0 ? kKovWaveNotOwned : kKovWaveSystemError;
    }
    // The mode given to mkdirat passed through the umask; make it exact.
    if (fstat(*fd, st) != 0 || (made && fchmod(*fd, kFolderMode) != 0)) {
        close(*fd);
        *fd = -1;
        return kKovWaveSystemError;
    }
    if (!Usable(*st)) {
        close(*fd);
        *fd = -1;
        return kKovWaveNotOwned;
    }
    // The descriptor kept can only name the folder, never list it: a child
    // forked without exec that changes user gains nothing from it.
    const int path = openat(*fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(*fd);
    *fd = path;
    return path >= 0 ? kKovWaveOk : kKovWaveSystemError;
}

int Open(const std::string& path, KovShmRefusal* refusal, int* fdOut)
{
    const std::size_t slash = path.rfind('/');
    const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
    const std::string leaf = path.substr(slash + 1);
    const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return kKovWaveSystemError;
    }
    struct stat st = {};
    int r = OpenChecked(parent, leaf.c_str(), fdOut, &st);
    if (r == kKovWaveNotOwned && !(S_ISDIR(st.st_mode) && st.st_uid == geteuid())) {
        // Not a folder of ours: a file, a link, or another user's empty
        // directory is removed where we may, and the folder made again.
        const bool removed = unlinkat(parent, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
        if (removed) {
            r = OpenChecked(parent, leaf.c_str(), fdOut, &st);
        }
    }
    close(parent);
    if (r == kKovWaveNotOwned) {
        Describe(path, st, refusal);
    }
    return r;
}

}  // namespace

int KovShmFolder::SetPath(const char* path)
{
    const std::string p = path == nullptr ? std::string() : std::string(path);
    if (!p.empty() && !ValidPath(p)) {
        return kKovWaveBadName;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_setPath = p;
    return kKovWaveOk;
}

std::string KovShmFolder::CurrentPath()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_setPath.empty() ? DefaultPath() : g_setPath;
}

int KovShmFolder::Current(std::shared_ptr<KovShmFolder>* out, KovShmRefusal* refusal)
{
    const std::string path = CurrentPath();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_current != nullptr && g_current->Path() == path) {
            *out = g_current;
            return kKovWaveOk;
        }
    }
    if (!ValidPath(path)) {
        return kKovWaveBadName;
    }
    int fd = -1;
    const int r = Open(path, refusal, &fd);
    if (r != kKovWaveOk) {
        return r;
    }
    struct stat st = {};
    const bool ours = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    KovShmFolder* raw = new (std::nothrow) KovShmFolder(path, fd, ours);
    if (raw == nullptr) {
        close(fd);
        return kKovWaveNoMemory;
    }
    std::shared_ptr<KovShmFolder> folder(raw);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Two threads may have opened it at once; one descriptor is kept.
    if (g_current == nullptr || g_current->Path() != path) {
        g_current = folder;
    }
    *out = g_current;
    return kKovWaveOk;
}

KovShmFolder::~KovShmFolder()
{
    close(m_fd);
}

int KovShmFolder::AllowOwners() const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        return kKovWaveSystemError;
    }
    const mode_t search = S_IXGRP | S_IXOTH;
    if ((st.st_mode & search) == search) {
        return kKovWaveOk;
    }
    if (!m_ours) {
        return kKovWaveSystemError;
    }
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool changed = fd >= 0 && fchmod(fd, (st.st_mode & 07777) | search) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return changed ? kKovWaveOk : kKovWaveSystemError;
}

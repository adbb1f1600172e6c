// The folder the shared objects live in. POSIX: a directory that only the
// host's user can write, made if missing and checked at first use (a
// directory, not a symbolic link, owned by us, or by root for a process of a
// session's user, and writable by nobody else), so that no other user can
// create, replace or link a name in it. Every object is opened relative to its
// descriptor. Windows has no such folder; its half only answers "unsupported".
#ifndef KOV_SHM_FOLDER_H
#define KOV_SHM_FOLDER_H

#include <memory>
#include <string>

#include "KovShmRegion.h"

class KovShmFolder {
public:
    // The folder of objects opened from then on: an absolute path; null or "" restores the default
    // (KOV_WAVE_DIR when it is an absolute path, else /dev/shm/kov-audio-<effective uid>). Any thread.
    static int SetPath(const char* path);
    static std::string CurrentPath();
    // The folder in force, opened and checked once and then kept (its descriptor is O_CLOEXEC and stays open
    // while a region made in it is mapped). A folder that fails its check is refused with kKovWaveNotOwned and
    // *refusal says what was found; something we may remove at its name that can never be our folder (a file,
    // a link, an empty directory of another user) is removed and the folder made again, once. Any thread.
    static int Current(std::shared_ptr<KovShmFolder>* out, KovShmRefusal* refusal);

    ~KovShmFolder();
    KovShmFolder(const KovShmFolder&) = delete;
    KovShmFolder& operator=(const KovShmFolder&) = delete;
    // All fixed at construction; any thread.
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // Owned by our effective user: we may create objects in it and remove what does not belong there.
    bool Ours() const { return m_ours; }
    // Lets the users sessions were given to open their own objects by name: search permission for all, listing
    // and creating stay ours. Only on a folder of ours.
    int AllowOwners() const;

private:
    KovShmFolder(std::string path, int fd, bool ours) : m_path(std::move(path)), m_fd(fd), m_ours(ours) {}

    const std::string m_path;
    const int m_fd;
    const bool m_ours;
};

#endif  // KOV_SHM_FOLDER_H

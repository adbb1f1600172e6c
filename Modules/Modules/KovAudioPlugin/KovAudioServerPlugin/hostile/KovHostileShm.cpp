/*
 * Finds the shared memory objects of a session by name in their folder, makes and checks
 * stand-alone ones, and disturbs mapped ones in place. The path functions all build on
 * KovShmFolder. A descriptor from KovShmPrecreate is what KovShmUntouched later compares with the
 * expected size, mode, owner and fill. MapSession has to run before the rewriting methods, which
 * work on the mappings it collects in m_maps. Shrink ends that rewriting for good, because
 * touching a mapped page beyond the end of its object raises SIGBUS.
 */
#include "KovHostileShm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "DaxWaveHostControl.h"
#include "DaxWaveMapping.h"

namespace {

std::vector<std::string> ListWithPrefix(const std::string& prefix, bool exactToo)
{
    std::vector<std::string> out;
    const std::string folder = KovShmFolder();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return out;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // The character after the prefix must be a dot, so one session number cannot match a
        // longer one: prefix "ns.2" takes "ns.2.MixerPlayDevice" but not "ns.21". A name equal to
        // the prefix counts only with exactToo.
        if (n.size() == prefix.size() ? exactToo : n[prefix.size()] == '.') {
            out.push_back(folder + "/" + n);
        }
    }
    closedir(dir);
    return out;
}

bool FillPattern(int fd, size_t size)
{
    std::vector<unsigned char> block(65536, kKovShmPattern);
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < block.size() ? size - done : block.size();
        // A short write counts as failure. For 70000 bytes the blocks are 65536 and then 4464.
        if (pwrite(fd, block.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) {
            return false;
        }
        done += n;
    }
    return true;
}

// Creates and fills the object as the calling process's user.
bool CreateFilled(const std::string& path, size_t size, mode_t mode)
{
    // O_EXCL makes an existing object an error instead of overwriting it.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The umask can clear bits of the mode given to open, so fchmod sets the exact one. It comes
    // last, and the open descriptor stays writable whatever the mode.
    const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && FillPattern(fd, size) && fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::string KovShmFolder()
{
    char path[4096];
    return DaxWaveGetFolder(path, sizeof path) == 0 ? std::string(path) : std::string();
}

std::string KovShmSessionPath(const std::string& ns, int sessionId)
{
    return KovShmFolder() + "/" + ns + "." + std::to_string(sessionId);
}

std::string KovShmRingPath(const std::string& ns, int sessionId, const std::string& device)
{
    return KovShmSessionPath(ns, sessionId) + "." + device;
}

std::vector<std::string> KovShmSessionObjects(const std::string& ns, int sessionId)
{
    return ListWithPrefix(ns + "." + std::to_string(sessionId), true);
}

std::vector<std::string> KovShmNamespaceObjects(const std::string& ns)
{
    return ListWithPrefix(ns, false);
}

size_t KovShmRemoveNamespace(const std::string& ns)
{
    // The list is complete before the first unlink, so the folder is not changed while it is being
    // read.
    const std::vector<std::string> all = KovShmNamespaceObjects(ns);
    for (const auto& p : all) {
        unlink(p.c_str());
    }
    return all.size();
}

int KovShmPrecreate(const std::string& path, size_t size, mode_t mode, uid_t uid)
{
    // Only the host's user can create in the folder: another user's object is
    // made by us and then given to that user.
    if (!CreateFilled(path, size, mode)) {
        return -1;
    }
    // The uid also serves as the group id. If the handover fails, the object is removed again.
    if (uid != geteuid() && chown(path.c_str(), uid, uid) != 0) {
        unlink(path.c_str());
        return -1;
    }
    // Opened after the handover, so access is checked against the final owner and mode. The
    // descriptor stays with this object even if its name is later unlinked or reused.
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool KovShmUntouched(int fd, size_t size, mode_t mode, uid_t uid, std::string* why)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = "fstat failed";
        return false;
    }
    if (static_cast<size_t>(st.st_size) != size) {
        *why = "size changed to " + std::to_string(st.st_size);
        return false;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100600
    // becomes 0600.
    if ((st.st_mode & 07777) != mode) {
        *why = "mode changed";
        return false;
    }
    if (st.st_uid != uid) {
        *why = "owner changed";
        return false;
    }
    std::vector<unsigned char> block(65536);
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < block.size() ? size - done : block.size();
        if (pread(fd, block.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) {
            *why = "read failed";
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (block[i] != kKovShmPattern) {
                *why = "byte " + std::to_string(done + i) + " was written";
                return false;
            }
        }
        done += n;
    }
    return true;
}

KovShmAttacker::~KovShmAttacker()
{
    for (auto& m : m_maps) {
        munmap(m.base, m.size);
        close(m.fd);
    }
}

size_t KovShmAttacker::MapSession(const std::string& ns, int sessionId)
{
    for (const auto& path : KovShmSessionObjects(ns, sessionId)) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        // An empty object is skipped because mmap rejects a zero length.
        if (fstat(fd, &st) != 0 || st.st_size <= 0) {
            close(fd);
            continue;
        }
        void* base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) {
            close(fd);
            continue;
        }
        // The descriptor stays open for Shrink. The size is the one at mapping time, and later
        // bounds rely on it.
        m_maps.push_back(Mapping{path, fd, static_cast<unsigned char*>(base), static_cast<size_t>(st.st_size)});
    }
    // The total over all calls, since earlier mappings are kept.
    return m_maps.size();
}

uint64_t KovShmAttacker::Word(uint64_t current)
{
    switch (m_rng() % 8) {
    case 0:
        return 0;
    case 1:
        return ~0ull;
    case 2:
        return 1ull << 63;
    case 3:
        // Gives 524287, 524288 or 524289.
        return 524288 + (m_rng() % 3) - 1;
    case 4:
        return current + (m_rng() % 1048576);
    case 5:
        // Unsigned arithmetic wraps: 0 minus 1 gives the largest 64-bit value.
        return current - (m_rng() % 1048576);
    default:
        return m_rng();
    }
}

void KovShmAttacker::RandomRewrite()
{
    if (m_maps.empty() || m_shrunk) {
        return;
    }
    Mapping& m = m_maps[m_rng() % m_maps.size()];
    const size_t control = ControlBytes(m);
    // Three calls in four change a word, and all do when the object has no data part. With a
    // 4096-byte control block the word is one of the first 64, within the first 512 bytes.
    if (m_rng() % 4 != 0 || m.size <= control) {
        // Mostly the words the two sides keep their positions and status in.
        const size_t words = control < 512 ? control / 8 : 64;
        if (words == 0) {
            return;
        }
        unsigned char* at = m.base + 8 * (m_rng() % words);
        uint64_t current = 0;
        std::memcpy(&current, at, 8);
        const uint64_t v = Word(current);
        std::memcpy(at, &v, 8);
        return;
    }
    const size_t len = 1 + m_rng() % 256;
    const size_t room = m.size - control;
    // Keeps the run inside the object: with size 8192, control 4096 and len 256, off is at most
    // 7935. When the data part is no longer than len, the run starts at control and the loop bound
    // cuts it.
    const size_t off = control + m_rng() % (room > len ? room - len : 1);
    for (size_t i = 0; i < len && off + i < m.size; ++i) {
        m.base[off + i] = static_cast<unsigned char>(m_rng());
    }
}

void KovShmAttacker::Garbage()
{
    if (m_shrunk) {
        return;
    }
    for (auto& m : m_maps) {
        const size_t control = ControlBytes(m);
        for (size_t off = 0; off + 8 <= control; off += 8) {
            uint64_t current = 0;
            std::memcpy(&current, m.base + off, 8);
            const uint64_t v = Word(current);
            std::memcpy(m.base + off, &v, 8);
        }
        // The size condition keeps the modulus below from being zero or wrapping.
        for (int run = 0; run < 4 && m.size > control + 64; ++run) {
            const size_t off = control + m_rng() % (m.size - control - 64);
            std::memset(m.base + off, static_cast<int>(m_rng() & 0xFF), 64);
        }
    }
}

void KovShmAttacker::FakeFull(const std::string& device)
{
    constexpr size_t kWritePosAt = 64;
    constexpr size_t kReadPosAt = 128;
    for (auto& m : m_maps) {
        const bool ring =
            m.path.size() >= device.size() && m.path.compare(m.path.size() - device.size(), device.size(), device) == 0;
        // Both 8-byte positions must fit, so an object under 136 bytes is skipped.
        if (m_shrunk || !ring || m.size < kReadPosAt + 8) {
            continue;
        }
        auto* writePos = reinterpret_cast<std::atomic<uint64_t>*>(m.base + kWritePosAt);
        auto* readPos = reinterpret_cast<std::atomic<uint64_t>*>(m.base + kReadPosAt);
        // A read position of 1000 gives 1000 plus the capacity, so the distance between the two is
        // exactly one full ring.
        writePos->store(readPos->load() + kDaxWaveRingCapacity);
    }
}

void KovShmAttacker::Shrink(off_t size)
{
    // Set even if a truncation fails, and never cleared.
    m_shrunk = true;
    for (auto& m : m_maps) {
        (void)!ftruncate(m.fd, size);
    }
}

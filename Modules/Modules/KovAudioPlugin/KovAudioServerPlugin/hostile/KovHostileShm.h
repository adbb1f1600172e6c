// The attacker's side of the shared objects: a process of the same user (or
// another one) that finds a session's objects in their folder and maps, rewrites,
// shrinks or pre-creates them. Knows nothing of the objects' layout beyond
// "control block first, data after it".
//
// Threads: one object per thread; no state is shared between objects.
#ifndef KOV_HOSTILE_SHM_H
#define KOV_HOSTILE_SHM_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

// The folder the objects live in (DaxWaveGetFolder of this process).
std::string KovShmFolder();
// "<folder>/<ns>.<sessionId>", the session's own object.
std::string KovShmSessionPath(const std::string& ns, int sessionId);
// "<folder>/<ns>.<sessionId>.<device>", the ring of one device.
std::string KovShmRingPath(const std::string& ns, int sessionId, const std::string& device);
// Paths of every object of the session: the session's own and its rings.
std::vector<std::string> KovShmSessionObjects(const std::string& ns, int sessionId);
// Paths of every object whose name starts with "<ns>.".
std::vector<std::string> KovShmNamespaceObjects(const std::string& ns);
// Unlinks every object of the namespace; returns how many there were.
size_t KovShmRemoveNamespace(const std::string& ns);

// The byte every pre-created object is filled with.
constexpr unsigned char kKovShmPattern = 0x5A;

// Creates `path` (exclusive) with `size` bytes of kKovShmPattern and exactly
// `mode`, owned by `uid` (another user: created by us, then given to it, as
// only the host's user can create in the folder). Returns a read-only
// descriptor of it for later checks, or -1.
int KovShmPrecreate(const std::string& path, size_t size, mode_t mode, uid_t uid);
// True when the descriptor's object still has `size` bytes, all kKovShmPattern,
// and `mode` / `uid`; otherwise false and *why says what changed.
bool KovShmUntouched(int fd, size_t size, mode_t mode, uid_t uid, std::string* why);

class KovShmAttacker {
public:
    explicit KovShmAttacker(uint64_t seed) : m_rng(seed) {}
    ~KovShmAttacker();
    KovShmAttacker(const KovShmAttacker&) = delete;
    KovShmAttacker& operator=(const KovShmAttacker&) = delete;

    // Opens and maps (shared, writable) every object of the session; returns how many.
    size_t MapSession(const std::string& ns, int sessionId);
    size_t Count() const { return m_maps.size(); }

    // One random rewrite: a 64-bit word of a control block (random, extreme or
    // near its current value) or a run of random data bytes.
    void RandomRewrite();
    // Overwrites every control block with garbage words and a few data runs.
    void Garbage();
    // Shrinks every object to `size` bytes (the mappings are then never written again).
    void Shrink(off_t size);
    // A device that fakes a full ring without playing: the write position of
    // every ring whose path ends in `device` is set to its read position plus
    // the capacity, no data written (the rings' public control-block layout).
    void FakeFull(const std::string& device);

private:
    struct Mapping {
        std::string path;
        int fd;
        unsigned char* base;
        size_t size;
    };
    // Bytes treated as the control block of an object.
    static size_t ControlBytes(const Mapping& m) { return m.size < 4096 ? m.size : 4096; }
    uint64_t Word(uint64_t current);

    std::vector<Mapping> m_maps;
    std::mt19937_64 m_rng;
    bool m_shrunk = false;
};

#endif  // KOV_HOSTILE_SHM_H

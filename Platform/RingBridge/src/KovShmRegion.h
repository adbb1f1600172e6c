// A named block of memory shared between processes. Nothing in it is trusted:
// the region only guarantees who may open it (our effective user, or the user a
// host gave the session to, nobody else) and that its size is the one asked
// for. The OS-specific half lives in KovShmRegion_<os>.cpp; everything built on
// it is OS-independent.
#ifndef KOV_SHM_REGION_H
#define KOV_SHM_REGION_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

class KovShmFolder;

// The user a session's objects belong to when a host gave the session away:
// POSIX by uid and gid, Windows by the user's SID (canonical string form).
struct KovShmOwner {
    unsigned uid;
    unsigned gid;
    std::string sid;  // empty on POSIX
};

// An existing object an open refused: where it is and what the OS says of it.
// Windows: path is the object's name, uid the last sub-authority (RID) of its
// owner's SID, mode its section attributes (SEC_FILE 0x800000 for a file-backed
// one), links 0; 0 for what could not be read.
struct KovShmRefusal {
    std::string path;
    unsigned uid = 0;
    unsigned mode = 0;   // type and permission bits, as stat gives them
    unsigned links = 0;  // hard links to it
};

class KovShmRegion {
public:
    // Bound of every wait for another process that is still creating an object (per object, no lock held).
    static constexpr int kAttachTimeoutMs = 500;
    // Maps `name` ("/" then [A-Za-z0-9_.-]) in the objects' folder (KovShmFolder). Absent: created exclusively,
    // owner-only, exactly `size` bytes, allocated (posix_fallocate: a full disk fails here, never later), zero, and
    // only then published under its name; *created = true. Present: used only if it is a regular file with one link,
    // its owner is our effective user (or `owner`), nobody else has any access to it and its size is `size` (waits,
    // bounded, while a creator is still sizing it). A process that may not create in the folder only attaches.
    // owner: null for our own objects; otherwise new objects are given to that user, and accepted ones of ours too.
    // clearSquatters: something that can never be an object of ours (a directory, link, FIFO, device, socket, or a
    // file with more than one name) is removed from the folder and the open tried once more; the host's side only.
    // Results: kKovWaveOk, kKovWaveNotOwned, kKovWaveLayoutMismatch, kKovWaveTimeout, kKovWaveNoSpace,
    // kKovWaveSystemError, kKovWaveNoMemory, kKovWaveBadName, kKovWaveUnguarded (POSIX: the fault guard
    // could not take the mapping; nothing is left mapped). A refusal of an existing object (or of the folder) is
    // recorded for LastRefusal. Blocking (bounded). Any thread.
    static int Open(const std::string& name, std::size_t size, KovShmRegion** out, bool* created);
    static int Open(const std::string& name, std::size_t size, const KovShmOwner* owner, bool clearSquatters,
                    KovShmRegion** out, bool* created);
    static int Unlink(const std::string& name);           // removes the name in the current folder; mappings stay valid
    static void UnlinkFamily(const std::string& prefix);  // best effort: lists the current folder (tests only)
    // After each name of a session was removed: POSIX nothing more (no listing); Windows advances the family's
    // counter, so that every name of the family starts afresh.
    static void EndFamily(const std::string& prefix);
    // The file system path `name` has in the current folder (POSIX), or the OS object's name.
    static int PathOf(const std::string& name, std::string* path);
    // The calling thread's record of the last refused object since ClearRefusal; false when there is none.
    static bool LastRefusal(KovShmRefusal* refusal);
    static void ClearRefusal();
    // Makes `refusal` the calling thread's last one (the OS files record what they refuse).
    static void NoteRefusal(const KovShmRefusal& refusal);
    // Records `name` in the current folder as refused by the calling thread (its contents were not ours).
    static void RecordRefusal(const std::string& name);
    ~KovShmRegion();  // unmaps; the caller guarantees no access is in flight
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
    // Removes this object's name from the folder it was made in (not another object now under that name).
    int UnlinkName() const;
    // Gives the object to `owner` (owner-only): the host's side, when a session is given to a user.
    int GiveTo(const KovShmOwner& owner) const;
    // Windows: the owner of a session given to the user with SID `sid` (string form of a user account's SID);
    // kKovWaveBadSid for anything else (a group, a well-known SID, no SID). POSIX: kKovWaveUnsupported.
    static int ParseOwnerSid(const char* sid, KovShmOwner* owner);
    // Windows: the prefix of the object names ("KovAudio\\" in the private namespace, "Local\\" where the OS
    // has none: *isPrivate false), or the namespace's failure. POSIX: kKovWaveUnsupported. Any thread.
    static int ObjectNamespace(std::string* prefix, bool* isPrivate);
    // Windows: true for the first call after the namespace settled on "Local\\" (no private namespaces), false
    // for every other. POSIX: false. Any thread.
    static bool TakeNamespaceFallback();
    // How many times since the last call an open found another SIGBUS handler installed in place of the fault guard's
    // and put the guard's back, passing faults outside our mappings on to the other (POSIX; 0 elsewhere). Any thread.
    static unsigned TakeGuardRestores();

private:
    KovShmRegion(std::string name, void* data, std::size_t size, void* os, int guardSlot)
        : m_name(std::move(name)), m_data(data), m_size(size), m_os(os), m_guardSlot(guardSlot)
    {
    }
    KovShmRegion(std::string name, void* data, std::size_t size, int guardSlot, std::shared_ptr<KovShmFolder> folder,
                 unsigned long long device, unsigned long long inode)
        : m_name(std::move(name)), m_data(data), m_size(size), m_os(nullptr), m_guardSlot(guardSlot),
          m_folder(std::move(folder)), m_device(device), m_inode(inode)
    {
    }

    // All fixed at Open; read by any thread.
    const std::string m_name;
    void* const m_data;
    const std::size_t m_size;
    [[maybe_unused]] void* const m_os;  // the OS objects behind the mapping (Windows handles), or null; owned
    const int m_guardSlot;              // the fault guard's slot of this mapping (POSIX), or -1 when unguarded
    const std::shared_ptr<KovShmFolder> m_folder;  // the folder the object was made in (POSIX), kept open
    const unsigned long long m_device = 0;         // the object's file (POSIX), to find it again by name
    const unsigned long long m_inode = 0;
};

#endif  // KOV_SHM_REGION_H

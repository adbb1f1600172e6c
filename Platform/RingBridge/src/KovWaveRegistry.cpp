/*
 * Turns session ids and device names into handles, sharing one mapping of an object between its
 * sides and keeping one handle per object and side. An open looks in the maps under m_mutex, maps
 * the object with the lock released, then locks and looks again, as another thread may have been
 * faster. Remove empties the maps, marks the session in m_removing, unlinks its names without the
 * lock and then wakes whoever waited for that session. The handle table is called with m_mutex
 * held, so the table must not call back into the registry under its own locks.
 */
#include "KovWaveRegistry.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "KovWaveName.h"
#include "KovWaveResult.h"

namespace {

constexpr const char* kDefaultNamespace = "kovwave";

// Reads the name with the same bound as KovWaveSanitise. `name` must not be null; both callers
// have checked it before.
std::string RawName(const char* name)
{
    return std::string(name, strnlen(name, kKovWaveNameRead));
}

// The character after the prefix decides: "/kovwave.1" covers "/kovwave.1.Mic" but not
// "/kovwave.12".
bool InSession(const std::string& object, const std::string& sessionObject)
{
    return object.compare(0, sessionObject.size(), sessionObject) == 0 &&
           (object.size() == sessionObject.size() || object[sessionObject.size()] == '.');
}

// Maps and attaches `object`; blocking (bounded), with no lock of the registry
// held. The host's side (not the device's) clears what can never be an object.
int Map(const std::string& object, KovWaveKind kind, KovWaveSide side, const KovShmOwner* owner,
        std::shared_ptr<KovWaveRing>* out)
{
    KovShmRegion* raw = nullptr;
    bool created = false;
    const bool clear = side != KovWaveSide::Device;
    int r = KovShmRegion::Open(object, KovWaveRing::ObjectSize(kind), owner, clear, &raw, &created);
    if (r != kKovWaveOk) {
        return r;
    }
    std::unique_ptr<KovWaveRing> ring;
    // Attach takes over the region, so there is nothing to release here when it fails.
    r = KovWaveRing::Attach(std::unique_ptr<KovShmRegion>(raw), created, kind, &ring);
    if (r != kKovWaveOk) {
        KovShmRegion::RecordRefusal(object);
        return r;
    }
    *out = std::move(ring);
    return kKovWaveOk;
}

}  // namespace

KovWaveRegistry& KovWaveRegistry::Instance()
{
    // Allocated once and never deleted, so no destructor runs at process exit while other threads
    // may still be in a call.
    static KovWaveRegistry* const instance = new KovWaveRegistry;
    return *instance;
}

KovWaveRegistry::KovWaveRegistry()
{
    // An unset or empty variable makes KovWaveSanitise fail, which selects the default.
    if (!KovWaveSanitise(std::getenv("KOV_WAVE_NAMESPACE"), &m_nsPart)) {
        m_nsPart = kDefaultNamespace;
    }
}

int KovWaveRegistry::SetNamespace(const char* ns)
{
    std::string part;
    if (!KovWaveSanitise(ns, &part)) {
        return kKovWaveBadName;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Affects names built from now on. Entries already in the maps keep their full old names, so
    // calls for a session find them only under the namespace it was opened with.
    m_nsPart = std::move(part);
    return kKovWaveOk;
}

int KovWaveRegistry::OpenSession(int sessionId, void** out)
{
    KovShmRegion::ClearRefusal();
    std::string object;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested before the maps are searched, so an injected failure also hits a session that is
        // already open.
        if (m_failSession) {
            return kKovWaveInjectedFailure;
        }
        object = KovWaveSessionObject(m_nsPart, sessionId);
    }
    return Open(object, object, KovWaveKind::Session, KovWaveSide::Session, out);
}

int KovWaveRegistry::OpenRing(int sessionId, const char* name, KovWaveSide side, void** out)
{
    std::string part;
    if (!KovWaveSanitise(name, &part)) {
        return kKovWaveBadName;
    }
    KovShmRegion::ClearRefusal();
    std::string session;
    std::string object;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Compares the name as the caller gave it, not its sanitised part, and leaves opens from
        // other sides alone.
        if (side == KovWaveSide::App && m_failRing && RawName(name) == m_failRingName) {
            return kKovWaveInjectedFailure;
        }
        session = KovWaveSessionObject(m_nsPart, sessionId);
        object = KovWaveRingObject(m_nsPart, sessionId, part);
    }
    return Open(session, object, KovWaveKind::Ring, side, out);
}

// The caller holds m_mutex. True means `*handle` is set. False with `*ring` set means the object
// is mapped but this side has no handle yet; false with `*ring` unchanged means it is not mapped
// here.
bool KovWaveRegistry::FindLocked(const std::pair<std::string, KovWaveSide>& key, void** handle,
                                 std::shared_ptr<KovWaveRing>* ring)
{
    const auto h = m_handles.find(key);
    if (h != m_handles.end()) {
        *handle = h->second;
        return true;
    }
    const auto o = m_objects.find(key.first);
    if (o != m_objects.end()) {
        *ring = o->second;
    }
    return false;
}

void KovWaveRegistry::WaitNotRemovingLocked(std::unique_lock<std::mutex>& lock, const std::string& session)
{
    // The wait gives up the mutex while it sleeps, so anything read from the maps before this call
    // may be out of date afterwards.
    m_changed.wait(lock, [&] { return m_removing.count(session) == 0; });
}

int KovWaveRegistry::Open(const std::string& session, const std::string& object, KovWaveKind kind, KovWaveSide side,
                          void** out)
{
    const auto key = std::make_pair(object, side);
    std::shared_ptr<KovWaveRing> ring;
    bool owned = false;
    KovShmOwner owner{0, 0, std::string()};
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitNotRemovingLocked(lock, session);
        if (FindLocked(key, out, &ring)) {
            return kKovWaveOk;
        }
        // Known before it is touched, so that Remove also clears a name whose open failed.
        m_known.insert(object);
        const auto o = m_owners.find(session);
        if (o != m_owners.end()) {
            owned = true;
            // Copied, because the entry in m_owners may change or vanish while Map runs without
            // the lock.
            owner = o->second;
        }
    }
    std::shared_ptr<KovWaveRing> mapped;  // ours, unless another thread mapped the object first
    if (ring == nullptr) {
        const int r = Map(object, kind, side, owned ? &owner : nullptr, &mapped);
        if (r != kKovWaveOk) {
            return r;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<KovWaveRing> again;
    // A thread that finished first has stored its handle, and both callers get that one. Our own
    // mapping is then dropped on return, after the lock, since `mapped` was declared before it.
    if (FindLocked(key, out, &again)) {
        return kKovWaveOk;
    }
    // The mapping now in m_objects wins over one of ours, so both sides share it.
    if (again != nullptr) {
        ring = std::move(again);
    } else if (ring == nullptr) {
        ring = mapped;
        m_objects.emplace(object, ring);
    }
    if (ring->Kind() != kind) {
        return kKovWaveLayoutMismatch;
    }
    void* handle = m_table.Add(ring);
    if (handle == nullptr) {
        return kKovWaveNoMemory;
    }
    m_handles.emplace(key, handle);
    *out = handle;
    return kKovWaveOk;
}

// A session's handle is valid in the table but refused here as kKovWaveBadHandle. `*ring` is
// written on success alone, and the reference in it keeps the ring mapped during the caller's
// work.
int KovWaveRegistry::ResolveRing(void* handle, std::shared_ptr<KovWaveRing>* ring) const
{
    std::shared_ptr<KovWaveRing> found;
    const int r = m_table.Resolve(handle, &found);
    if (r != kKovWaveOk) {
        return r;
    }
    if (found->Kind() != KovWaveKind::Ring) {
        return kKovWaveBadHandle;
    }
    *ring = std::move(found);
    return kKovWaveOk;
}

// Reads m_nsPart without locking, so the caller must hold m_mutex, as Remove does.
std::vector<std::string> KovWaveRegistry::PluginObjectNames(int sessionId) const
{
    std::vector<std::string> names{KovWaveSessionObject(m_nsPart, sessionId)};
    for (const char* device : {"MixerPlayDevice", "MixerRecordDevice"}) {
        std::string part;
        if (KovWaveSanitise(device, &part)) {
            names.push_back(KovWaveRingObject(m_nsPart, sessionId, part));
        }
    }
    return names;
}

int KovWaveRegistry::Remove(int sessionId)
{
    // Unmapped when this goes out of scope, after the names are gone, or later
    // by the last call still in flight on one of them.
    std::vector<std::shared_ptr<KovWaveRing>> retired;
    std::vector<std::string> unmapped;  // names whose open failed or that another process made
    std::string session;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        session = KovWaveSessionObject(m_nsPart, sessionId);
        WaitNotRemovingLocked(lock, session);
        for (auto it = m_objects.begin(); it != m_objects.end();) {
            if (InSession(it->first, session)) {
                retired.push_back(std::move(it->second));
                it = m_objects.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_handles.begin(); it != m_handles.end();) {
            if (InSession(it->first.first, session)) {
                // `retired` already holds the session's mapped rings, so dropping the table's
                // reference does not unmap them under the lock.
                m_table.Retire(it->second);
                it = m_handles.erase(it);
            } else {
                ++it;
            }
        }
        // Sorted: every name of the session lies in the run that starts with its own name.
        for (auto it = m_known.lower_bound(session);
             it != m_known.end() && it->compare(0, session.size(), session) == 0;) {
            // The run for "/kovwave.1" also contains "/kovwave.12", which belongs to another
            // session. Such a name is stepped over and stays known.
            if (!InSession(*it, session)) {
                ++it;
                continue;
            }
            bool mapped = false;
            for (const auto& ring : retired) {
                mapped = mapped || ring->Name() == *it;
            }
            // Mapped objects are unlinked through their region further down, so just the remaining
            // names are collected here.
            if (!mapped) {
                unmapped.push_back(*it);
            }
            it = m_known.erase(it);
        }
        // The objects every session of the plug-in has are removed by name too,
        // also when another process (a child host, a device side) made them.
        for (const std::string& name : PluginObjectNames(sessionId)) {
            bool listed = false;
            for (const auto& ring : retired) {
                listed = listed || ring->Name() == name;
            }
            for (const auto& other : unmapped) {
                listed = listed || other == name;
            }
            if (!listed) {
                unmapped.push_back(name);
            }
        }
        m_owners.erase(session);
        // Set in the same locked section that empties the maps, so a later open waits. Otherwise
        // it could create an object whose name the steps below then unlink.
        m_removing.insert(session);
    }
    // The file system is touched with no lock held: other sessions' opens and
    // removes go on meanwhile; only this session's wait.
    for (const auto& ring : retired) {
        ring->Region().UnlinkName();
    }
    for (const auto& name : unmapped) {
        KovShmRegion::Unlink(name);
    }
    // Comes after the names are unlinked and before m_removing is cleared, so no new open of the
    // session overlaps it in this process.
    KovShmRegion::EndFamily(session);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removing.erase(session);
    }
    // Waiters may be waiting for different sessions, so all are woken and each checks its own
    // again.
    m_changed.notify_all();
    return kKovWaveOk;
}

int KovWaveRegistry::SetSessionOwner(int sessionId, const KovShmOwner& owner)
{
    std::vector<std::shared_ptr<KovWaveRing>> present;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::string session = KovWaveSessionObject(m_nsPart, sessionId);
        WaitNotRemovingLocked(lock, session);
        // Stored before the existing objects are changed and kept even if that fails, so objects
        // opened later get this owner.
        m_owners[session] = owner;
        for (const auto& o : m_objects) {
            if (InSession(o.first, session)) {
                present.push_back(o.second);
            }
        }
    }
    int result = kKovWaveOk;
    for (const auto& ring : present) {
        const int r = ring->Region().GiveTo(owner);
        // The first error is the one returned, but the remaining rings are still tried: ok, error
        // A, error B gives A.
        result = result == kKovWaveOk ? r : result;
    }
    return result;
}

int KovWaveRegistry::ObjectPath(int sessionId, const char* device, std::string* path)
{
    std::string part;
    // A null device asks for the session object, whereas an empty string is a bad name.
    if (device != nullptr && !KovWaveSanitise(device, &part)) {
        return kKovWaveBadName;
    }
    std::string object;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        object = device == nullptr ? KovWaveSessionObject(m_nsPart, sessionId)
                                   : KovWaveRingObject(m_nsPart, sessionId, part);
    }
    return KovShmRegion::PathOf(object, path);
}

void KovWaveRegistry::SetOpenFailure(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null switches both failures off, "" makes session opens fail, and "Mic" makes the app side's
    // open of "Mic" fail. The setting stays until the next call.
    m_failSession = name != nullptr && name[0] == '\0';
    m_failRing = name != nullptr && name[0] != '\0';
    m_failRingName = m_failRing ? RawName(name) : std::string();
}

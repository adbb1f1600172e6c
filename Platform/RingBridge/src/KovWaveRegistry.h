// The process-wide table of wave objects and handles. Opening the same session
// and name again returns the same handle. DaxWaveRemove unlinks the names of a
// session this process opened or tried to open, and the plug-in's own three
// (the session object and its two rings) whoever made them; it never lists a
// folder. It retires its handles (later calls on them give kKovWaveRemoved)
// and unmaps each object once no call on it is in flight.
#ifndef KOV_WAVE_REGISTRY_H
#define KOV_WAVE_REGISTRY_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KovWaveHandleTable.h"
#include "KovWaveRing.h"

enum class KovWaveSide : int { Session = 0, App = 1, Device = 2 };

class KovWaveRegistry {
public:
    // Created on first use and never destroyed, so calls during process exit stay valid.
    static KovWaveRegistry& Instance();

    // Every method may be called from any thread. The table's mutex is held
    // only for lookups and inserts, never while an object is opened or waited
    // for, so one slow or broken object delays only the calls that open it.
    int SetNamespace(const char* ns);
    int OpenSession(int sessionId, void** out);
    int OpenRing(int sessionId, const char* name, KovWaveSide side, void** out);
    // The ring of a handle of the ring kind, kept mapped while the caller holds it.
    int ResolveRing(void* handle, std::shared_ptr<KovWaveRing>* ring) const;
    int Remove(int sessionId);
    // The session's objects, present and future, become `owner`'s (until its Remove).
    int SetSessionOwner(int sessionId, const KovShmOwner& owner);
    // Where the session's object (device null) or a ring of it lives.
    int ObjectPath(int sessionId, const char* device, std::string* path);
    // null clears; "" fails OpenSession; any other name fails app-side OpenRing of that name.
    void SetOpenFailure(const char* name);

private:
    // The session object and the plug-in's two rings of `sessionId` in the current namespace.
    std::vector<std::string> PluginObjectNames(int sessionId) const;
    KovWaveRegistry();
    int Open(const std::string& session, const std::string& object, KovWaveKind kind, KovWaveSide side, void** out);
    // Waits (on m_changed) while the session's Remove is still unlinking its names.
    void WaitNotRemovingLocked(std::unique_lock<std::mutex>& lock, const std::string& session);
    // Looks up (under m_mutex) a handle or, failing that, an object already mapped.
    bool FindLocked(const std::pair<std::string, KovWaveSide>& key, void** handle, std::shared_ptr<KovWaveRing>* ring);

    KovWaveHandleTable m_table;  // its own locks; never waited for while holding m_mutex's data
    std::mutex m_mutex;          // guards every field below
    std::string m_nsPart;
    bool m_failSession = false;
    bool m_failRing = false;
    std::string m_failRingName;                                     // raw bytes, at most kKovWaveNameRead
    std::map<std::string, std::shared_ptr<KovWaveRing>> m_objects;  // object name -> this process's mapping
    std::map<std::pair<std::string, KovWaveSide>, void*> m_handles;
    std::set<std::string> m_known;                // every object name an open was asked for, until its Remove
    std::map<std::string, KovShmOwner> m_owners;  // session object name -> the user it was given to
    std::set<std::string> m_removing;             // sessions whose Remove is unlinking names (lock not held)
    std::condition_variable m_changed;            // signalled when a session leaves m_removing
};

#endif  // KOV_WAVE_REGISTRY_H

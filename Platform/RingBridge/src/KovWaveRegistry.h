// The process-wide table of wave objects and handles. Opening the same session
// and name again returns the same handle. DaxWaveRemove unlinks a session's
// objects, retires its handles (later calls on them give kKovWaveRemoved) and
// unmaps each object once no call on it is in flight.
#ifndef KOV_WAVE_REGISTRY_H
#define KOV_WAVE_REGISTRY_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
    // null clears; "" fails OpenSession; any other name fails app-side OpenRing of that name.
    void SetOpenFailure(const char* name);

private:
    KovWaveRegistry();
    int Open(const std::string& object, KovWaveKind kind, KovWaveSide side, void** out);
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
};

#endif  // KOV_WAVE_REGISTRY_H

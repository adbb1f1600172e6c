// The process-wide table of wave objects and handles. Opening the same session
// and name again returns the same handle; handles and mappings live until the
// process ends, even after their objects were removed.
#ifndef KOV_WAVE_REGISTRY_H
#define KOV_WAVE_REGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KovShmRegion.h"
#include "KovWaveRing.h"

enum class KovWaveSide : int { Session = 0, App = 1, Device = 2 };

// What a caller holds as an opaque handle. Immutable after creation and never
// freed, so any thread may read it without a lock.
struct KovWaveHandle {
    static constexpr std::uint32_t kMagic = 0x4B574844;  // "KWHD"
    std::uint32_t magic = kMagic;
    KovWaveSide side = KovWaveSide::Session;
    int direction = -1;          // as given to DaxWaveAppMappingOpen; -1 otherwise
    KovWaveRing* ring = nullptr; // shared by the app and the device handle of one object
};

// The ring behind a caller's handle; null unless `handle` is one of ours of the
// ring kind.
KovWaveRing* KovWaveRingOf(void* handle);

class KovWaveRegistry {
public:
    // Created on first use and never destroyed, so calls during process exit stay valid.
    static KovWaveRegistry& Instance();

    // Every method below may be called from any thread; each holds the table's
    // mutex for its whole run, an open included (bounded by the attach timeout).
    int SetNamespace(const char* ns);
    int OpenSession(int sessionId, KovWaveHandle** out);
    int OpenRing(int sessionId, const char* name, KovWaveSide side, int direction, KovWaveHandle** out);
    // Unlinks the session's objects and forgets them here; existing handles keep working.
    int Remove(int sessionId);
    // null clears; "" fails OpenSession; any other name fails app-side OpenRing of that name.
    void SetOpenFailure(const char* name);

private:
    KovWaveRegistry();
    int OpenLocked(const std::string& object, KovWaveKind kind, KovWaveSide side, int direction,
                   KovWaveHandle** out);
    int MapLocked(const std::string& object, KovWaveKind kind, KovWaveRing** out);

    std::mutex m_mutex;  // guards every field below
    std::string m_nsPart;
    bool m_failSession = false;
    bool m_failRing = false;
    std::string m_failRingName;  // raw bytes, at most kKovWaveNameRead
    std::map<std::string, KovWaveRing*> m_objects;  // object name -> this process's mapping
    std::map<std::pair<std::string, KovWaveSide>, KovWaveHandle*> m_handles;
    // Owners of everything ever mapped or handed out; never shrunk, so removed
    // objects stay reachable (and valid) until exit.
    std::vector<std::unique_ptr<KovShmRegion>> m_keptRegions;
    std::vector<std::unique_ptr<KovWaveRing>> m_keptRings;
    std::vector<std::unique_ptr<KovWaveHandle>> m_keptHandles;
};

#endif  // KOV_WAVE_REGISTRY_H

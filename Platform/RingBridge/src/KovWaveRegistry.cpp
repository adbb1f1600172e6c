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

std::string RawName(const char* name)
{
    return std::string(name, strnlen(name, kKovWaveNameRead));
}

bool InSession(const std::string& object, const std::string& sessionObject)
{
    return object.compare(0, sessionObject.size(), sessionObject) == 0 &&
           (object.size() == sessionObject.size() || object[sessionObject.size()] == '.');
}

// Maps and attaches `object`; blocking (bounded), with no lock of the registry held.
int Map(const std::string& object, KovWaveKind kind, std::shared_ptr<KovWaveRing>* out)
{
    KovShmRegion* raw = nullptr;
    bool created = false;
    int r = KovShmRegion::Open(object, KovWaveRing::ObjectSize(kind), &raw, &created);
    if (r != kKovWaveOk) {
        return r;
    }
    std::unique_ptr<KovWaveRing> ring;
    r = KovWaveRing::Attach(std::unique_ptr<KovShmRegion>(raw), created, kind, &ring);
    if (r != kKovWaveOk) {
        return r;
    }
    *out = std::move(ring);
    return kKovWaveOk;
}

}  // namespace

KovWaveRegistry& KovWaveRegistry::Instance()
{
    static KovWaveRegistry* const instance = new KovWaveRegistry;
    return *instance;
}

KovWaveRegistry::KovWaveRegistry()
{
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
    m_nsPart = std::move(part);
    return kKovWaveOk;
}

int KovWaveRegistry::OpenSession(int sessionId, void** out)
{
    std::string object;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failSession) {
            return kKovWaveInjectedFailure;
        }
        object = KovWaveSessionObject(m_nsPart, sessionId);
    }
    return Open(object, KovWaveKind::Session, KovWaveSide::Session, out);
}

int KovWaveRegistry::OpenRing(int sessionId, const char* name, KovWaveSide side, void** out)
{
    std::string part;
    if (!KovWaveSanitise(name, &part)) {
        return kKovWaveBadName;
    }
    std::string object;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (side == KovWaveSide::App && m_failRing && RawName(name) == m_failRingName) {
            return kKovWaveInjectedFailure;
        }
        object = KovWaveRingObject(m_nsPart, sessionId, part);
    }
    return Open(object, KovWaveKind::Ring, side, out);
}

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

int KovWaveRegistry::Open(const std::string& object, KovWaveKind kind, KovWaveSide side, void** out)
{
    const auto key = std::make_pair(object, side);
    std::shared_ptr<KovWaveRing> ring;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (FindLocked(key, out, &ring)) {
            return kKovWaveOk;
        }
    }
    std::shared_ptr<KovWaveRing> mapped;  // ours, unless another thread mapped the object first
    if (ring == nullptr) {
        const int r = Map(object, kind, &mapped);
        if (r != kKovWaveOk) {
            return r;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<KovWaveRing> again;
    if (FindLocked(key, out, &again)) {
        return kKovWaveOk;
    }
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

int KovWaveRegistry::Remove(int sessionId)
{
    // Unmapped when this goes out of scope, after the lock, or later by the
    // last call still in flight on one of them.
    std::vector<std::shared_ptr<KovWaveRing>> retired;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string session = KovWaveSessionObject(m_nsPart, sessionId);
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (InSession(it->first, session)) {
            KovShmRegion::Unlink(it->first);
            retired.push_back(std::move(it->second));
            it = m_objects.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (InSession(it->first.first, session)) {
            m_table.Retire(it->second);
            it = m_handles.erase(it);
        } else {
            ++it;
        }
    }
    KovShmRegion::UnlinkFamily(session);
    return kKovWaveOk;
}

void KovWaveRegistry::SetOpenFailure(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failSession = name != nullptr && name[0] == '\0';
    m_failRing = name != nullptr && name[0] != '\0';
    m_failRingName = m_failRing ? RawName(name) : std::string();
}

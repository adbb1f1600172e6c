#include "KovWaveRegistry.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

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

}  // namespace

KovWaveRing* KovWaveRingOf(void* handle)
{
    auto* h = static_cast<KovWaveHandle*>(handle);
    if (h == nullptr || h->magic != KovWaveHandle::kMagic || h->ring == nullptr ||
        h->ring->Kind() != KovWaveKind::Ring) {
        return nullptr;
    }
    return h->ring;
}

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

int KovWaveRegistry::OpenSession(int sessionId, KovWaveHandle** out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failSession) {
        return kKovWaveInjectedFailure;
    }
    return OpenLocked(KovWaveSessionObject(m_nsPart, sessionId), KovWaveKind::Session, KovWaveSide::Session, -1,
                      out);
}

int KovWaveRegistry::OpenRing(int sessionId, const char* name, KovWaveSide side, int direction,
                              KovWaveHandle** out)
{
    std::string part;
    if (!KovWaveSanitise(name, &part)) {
        return kKovWaveBadName;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (side == KovWaveSide::App && m_failRing && RawName(name) == m_failRingName) {
        return kKovWaveInjectedFailure;
    }
    return OpenLocked(KovWaveRingObject(m_nsPart, sessionId, part), KovWaveKind::Ring, side, direction, out);
}

int KovWaveRegistry::OpenLocked(const std::string& object, KovWaveKind kind, KovWaveSide side, int direction,
                                KovWaveHandle** out)
{
    const auto key = std::make_pair(object, side);
    const auto found = m_handles.find(key);
    if (found != m_handles.end()) {
        *out = found->second;
        return kKovWaveOk;
    }
    KovWaveRing* ring = nullptr;
    const int r = MapLocked(object, kind, &ring);
    if (r != kKovWaveOk) {
        return r;
    }
    m_keptHandles.push_back(std::make_unique<KovWaveHandle>());
    KovWaveHandle* handle = m_keptHandles.back().get();
    handle->side = side;
    handle->direction = direction;
    handle->ring = ring;
    m_handles.emplace(key, handle);
    *out = handle;
    return kKovWaveOk;
}

int KovWaveRegistry::MapLocked(const std::string& object, KovWaveKind kind, KovWaveRing** out)
{
    const auto found = m_objects.find(object);
    if (found != m_objects.end()) {
        *out = found->second;
        return kKovWaveOk;
    }
    // Reserve first so that nothing below can fail after a mapping was made.
    m_keptRegions.reserve(m_keptRegions.size() + 1);
    m_keptRings.reserve(m_keptRings.size() + 1);
    m_keptHandles.reserve(m_keptHandles.size() + 1);
    KovShmRegion* region = nullptr;
    bool created = false;
    int r = KovShmRegion::Open(object, KovWaveRing::ObjectSize(kind), &region, &created);
    if (r != kKovWaveOk) {
        return r;
    }
    m_keptRegions.emplace_back(region);
    KovWaveRing* ring = nullptr;
    r = KovWaveRing::Attach(region, created, kind, &ring);
    if (r != kKovWaveOk) {
        return r;
    }
    m_keptRings.emplace_back(ring);
    m_objects.emplace(object, ring);
    *out = ring;
    return kKovWaveOk;
}

int KovWaveRegistry::Remove(int sessionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string session = KovWaveSessionObject(m_nsPart, sessionId);
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (InSession(it->first, session)) {
            KovShmRegion::Unlink(it->first);
            it = m_objects.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        it = InSession(it->first.first, session) ? m_handles.erase(it) : std::next(it);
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

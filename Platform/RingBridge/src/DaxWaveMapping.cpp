// The exported DaxWave* functions: argument checks, the call counter and the
// hand-over to the registry and the rings. No exception leaves this file.
#include "DaxWaveMapping.h"
#include "DaxWaveHostControl.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "KovShmFolder.h"

#include "KovShmAccessScope.h"
#include "KovShmRegion.h"
#include "KovWaveRegistry.h"
#include "KovWaveResult.h"
#include "KovWaveRing.h"

namespace {

// Plug-in-side calls in this process, in shards of their own cache lines so
// that the play threads of many sessions do not all write one line on every
// ring call. A thread keeps the shard it first took; any thread adds to its
// shard, the count is the sum.
constexpr unsigned kCallShards = 16;
struct alignas(64) CallShard {
    std::atomic<unsigned long long> calls{0};
};
CallShard g_pluginCalls[kCallShards];
std::atomic<unsigned> g_nextCallShard{0};  // any thread, once, at its first call

void CountCall()
{
    thread_local const unsigned shard = g_nextCallShard.fetch_add(1, std::memory_order_relaxed) % kCallShards;
    g_pluginCalls[shard].calls.fetch_add(1, std::memory_order_relaxed);
}

// Runs `body`, turning an allocation failure (or anything else thrown by the
// standard library) into a result code. Every access to shared memory happens
// inside it, with SIGBUS unblocked for the calling thread, so that the fault
// guard absorbs a fault whatever mask the host gave the thread.
template <typename Body> int Guarded(Body body) noexcept
{
    const KovShmAccessScope access;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kKovWaveNoMemory;
    } catch (...) {
        return kKovWaveSystemError;
    }
}

int OpenRing(int sessionId, const char* name, KovWaveSide side, void** h)
{
    if (name == nullptr || h == nullptr) {
        return kKovWaveNullArgument;
    }
    return Guarded([&] {
        void* handle = nullptr;
        const int r = KovWaveRegistry::Instance().OpenRing(sessionId, name, side, &handle);
        *h = r == kKovWaveOk ? handle : nullptr;
        return r;
    });
}

// Runs `op` on the ring of `h`, which stays mapped until `op` returns.
template <typename Op> int WithRing(void* h, Op op)
{
    return Guarded([&] {
        std::shared_ptr<KovWaveRing> ring;
        const int r = KovWaveRegistry::Instance().ResolveRing(h, &ring);
        return r != kKovWaveOk ? r : op(*ring);
    });
}

int ReadRing(void* h, void* buf, unsigned* got, unsigned len, bool raiseStatus)
{
    return WithRing(h, [&](KovWaveRing& ring) {
        return buf == nullptr || got == nullptr ? kKovWaveNullArgument : ring.Read(buf, len, got, raiseStatus);
    });
}

// Copies `text` with its zero into `out` of `size` bytes, or kKovWaveNoSpace.
int CopyOut(const std::string& text, char* out, unsigned size)
{
    if (out == nullptr) {
        return kKovWaveNullArgument;
    }
    if (text.size() >= size) {
        return kKovWaveNoSpace;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return kKovWaveOk;
}

int WriteRing(void* h, const void* buf, unsigned len, unsigned* written)
{
    return WithRing(h, [&](KovWaveRing& ring) {
        return buf == nullptr || written == nullptr ? kKovWaveNullArgument : ring.Write(buf, len, written);
    });
}

}  // namespace

extern "C" {

int DaxWaveMainMappingCreate(int sessionId, void** hUSS)
{
    CountCall();
    if (hUSS == nullptr) {
        return kKovWaveNullArgument;
    }
    return Guarded([&] {
        void* handle = nullptr;
        const int r = KovWaveRegistry::Instance().OpenSession(sessionId, &handle);
        *hUSS = r == kKovWaveOk ? handle : nullptr;
        return r;
    });
}

int DaxWaveAppMappingOpen(int sessionId, const char* name, int direction, void** hObj)
{
    CountCall();
    (void)direction;  // the ring's role follows from each call, not from the handle
    return OpenRing(sessionId, name, KovWaveSide::App, hObj);
}

int DaxWaveAppMappingDataOfBuffer(void* hObj, unsigned* bytes)
{
    CountCall();
    return WithRing(hObj,
                    [&](KovWaveRing& ring) { return bytes == nullptr ? kKovWaveNullArgument : ring.Level(bytes); });
}

int DaxWaveAppMappingRead(void* hObj, void* buf, unsigned len, unsigned* got)
{
    CountCall();
    return ReadRing(hObj, buf, got, len, false);
}

int DaxWaveAppMappingWrite(void* hObj, const void* buf, unsigned len, unsigned* written)
{
    CountCall();
    return WriteRing(hObj, buf, len, written);
}

int DaxWaveAppMappingReadPositionEqualToWritePosition(void* hObj)
{
    CountCall();
    return WithRing(hObj, [](KovWaveRing& ring) { return ring.ResetAtConsumer(); });
}

int DaxWaveAppMappingWritePositionEqualToReadPosition(void* hObj)
{
    CountCall();
    return WithRing(hObj, [](KovWaveRing& ring) { return ring.ResetAtProducer(); });
}

int DaxWaveAppMappingGetWaveStatus(void* hObj, unsigned* pair)
{
    CountCall();
    return WithRing(hObj,
                    [&](KovWaveRing& ring) { return pair == nullptr ? kKovWaveNullArgument : ring.ShiftStatus(pair); });
}

int DaxWaveAppMappingSetWaveStatus(void* hObj, unsigned status)
{
    CountCall();
    return WithRing(hObj, [&](KovWaveRing& ring) { return ring.SetStatus(status); });
}

unsigned DaxWaveTakeGuardRestores(void)
{
    CountCall();
    return KovShmRegion::TakeGuardRestores();
}

unsigned DaxWaveTakeNamespaceFallback(void)
{
    CountCall();
    return KovShmRegion::TakeNamespaceFallback() ? 1u : 0u;
}

int DaxWaveSetNamespace(const char* ns)
{
    if (ns == nullptr) {
        return kKovWaveNullArgument;
    }
    return Guarded([&] { return KovWaveRegistry::Instance().SetNamespace(ns); });
}

int DaxWaveRemove(int sessionId)
{
    return Guarded([&] { return KovWaveRegistry::Instance().Remove(sessionId); });
}

int DaxWaveDeviceOpen(int sessionId, const char* name, void** h)
{
    return OpenRing(sessionId, name, KovWaveSide::Device, h);
}

int DaxWaveDeviceWrite(void* h, const void* buf, unsigned len, unsigned* written)
{
    return WriteRing(h, buf, len, written);
}

int DaxWaveDeviceRead(void* h, void* buf, unsigned len, unsigned* got)
{
    return ReadRing(h, buf, got, len, true);
}

int DaxWaveDeviceSetCapture(void* h, int open)
{
    return WithRing(h, [&](KovWaveRing& ring) { return ring.SetCapture(open != 0); });
}

void DaxWaveSetOpenFailure(const char* name)
{
    Guarded([&] {
        KovWaveRegistry::Instance().SetOpenFailure(name);
        return kKovWaveOk;
    });
}

int DaxWaveLastRefusal(char* path, unsigned size, unsigned* owner, unsigned* mode, unsigned* links)
{
    if (path == nullptr || size == 0 || owner == nullptr || mode == nullptr || links == nullptr) {
        return kKovWaveNullArgument;
    }
    return Guarded([&] {
        KovShmRefusal refusal;
        if (!KovShmRegion::LastRefusal(&refusal)) {
            return kKovWaveNoRefusal;
        }
        const std::size_t n = refusal.path.size() < size - 1 ? refusal.path.size() : size - 1;
        std::memcpy(path, refusal.path.data(), n);
        path[n] = '\0';
        *owner = refusal.uid;
        *mode = refusal.mode;
        *links = refusal.links;
        return kKovWaveOk;
    });
}

int DaxWaveSetFolder(const char* path)
{
    return Guarded([&] { return KovShmFolder::SetPath(path); });
}

int DaxWaveGetFolder(char* path, unsigned size)
{
    return Guarded([&] {
        const std::string folder = KovShmFolder::CurrentPath();
        return folder.empty() ? kKovWaveUnsupported : CopyOut(folder, path, size);
    });
}

int DaxWaveSetSessionOwner(int sessionId, unsigned uid, unsigned gid)
{
    return Guarded([&] {
        std::shared_ptr<KovShmFolder> folder;
        KovShmRefusal refusal;
        int r = KovShmFolder::Current(&folder, &refusal);
        if (r == kKovWaveOk) {
            r = folder->AllowOwners();
        }
        return r != kKovWaveOk
                   ? r
                   : KovWaveRegistry::Instance().SetSessionOwner(sessionId, KovShmOwner{uid, gid, std::string()});
    });
}

int DaxWaveSetSessionOwnerSid(int sessionId, const char* sid)
{
    return Guarded([&] {
        KovShmOwner owner{0, 0, std::string()};
        const int r = KovShmRegion::ParseOwnerSid(sid, &owner);
        return r != kKovWaveOk ? r : KovWaveRegistry::Instance().SetSessionOwner(sessionId, owner);
    });
}

int DaxWaveGetObjectNamespace(char* prefix, unsigned size, int* isPrivate)
{
    if (prefix == nullptr || isPrivate == nullptr) {
        return kKovWaveNullArgument;
    }
    return Guarded([&] {
        std::string where;
        bool isPrivateNamespace = false;
        const int r = KovShmRegion::ObjectNamespace(&where, &isPrivateNamespace);
        if (r != kKovWaveOk) {
            return r;
        }
        *isPrivate = isPrivateNamespace ? 1 : 0;
        return CopyOut(where, prefix, size);
    });
}

int DaxWaveObjectPath(int sessionId, const char* device, char* path, unsigned size)
{
    return Guarded([&] {
        std::string where;
        const int r = KovWaveRegistry::Instance().ObjectPath(sessionId, device, &where);
        return r != kKovWaveOk ? r : CopyOut(where, path, size);
    });
}

unsigned long long DaxWaveGetCallCount(void)
{
    unsigned long long sum = 0;
    for (const CallShard& s : g_pluginCalls) {
        sum += s.calls.load(std::memory_order_relaxed);
    }
    return sum;
}

}  // extern "C"

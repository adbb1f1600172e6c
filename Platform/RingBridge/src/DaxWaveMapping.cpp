// The exported DaxWave* functions: argument checks, the call counter and the
// hand-over to the registry and the rings. No exception leaves this file.
#include "DaxWaveMapping.h"

#include <atomic>
#include <exception>

#include "KovWaveRegistry.h"
#include "KovWaveResult.h"
#include "KovWaveRing.h"

namespace {

// Plug-in-side calls in this process; any thread increments it.
std::atomic<unsigned long long> g_pluginCalls{0};

void CountCall()
{
    g_pluginCalls.fetch_add(1, std::memory_order_relaxed);
}

// Runs `body`, turning an allocation failure (or anything else thrown by the
// standard library) into a result code.
template <typename Body>
int Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kKovWaveNoMemory;
    } catch (...) {
        return kKovWaveSystemError;
    }
}

int OpenRing(int sessionId, const char* name, KovWaveSide side, int direction, void** h)
{
    if (name == nullptr || h == nullptr) {
        return kKovWaveNullArgument;
    }
    return Guarded([&] {
        KovWaveHandle* handle = nullptr;
        const int r = KovWaveRegistry::Instance().OpenRing(sessionId, name, side, direction, &handle);
        *h = r == kKovWaveOk ? handle : nullptr;
        return r;
    });
}

int ReadRing(void* h, void* buf, unsigned* got, unsigned len, bool raiseStatus)
{
    KovWaveRing* ring = KovWaveRingOf(h);
    if (ring == nullptr) {
        return kKovWaveBadHandle;
    }
    if (buf == nullptr || got == nullptr) {
        return kKovWaveNullArgument;
    }
    return ring->Read(buf, len, got, raiseStatus);
}

int WriteRing(void* h, const void* buf, unsigned len, unsigned* written)
{
    KovWaveRing* ring = KovWaveRingOf(h);
    if (ring == nullptr) {
        return kKovWaveBadHandle;
    }
    if (buf == nullptr || written == nullptr) {
        return kKovWaveNullArgument;
    }
    return ring->Write(buf, len, written);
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
        KovWaveHandle* handle = nullptr;
        const int r = KovWaveRegistry::Instance().OpenSession(sessionId, &handle);
        *hUSS = r == kKovWaveOk ? handle : nullptr;
        return r;
    });
}

int DaxWaveAppMappingOpen(int sessionId, const char* name, int direction, void** hObj)
{
    CountCall();
    return OpenRing(sessionId, name, KovWaveSide::App, direction, hObj);
}

int DaxWaveAppMappingDataOfBuffer(void* hObj, unsigned* bytes)
{
    CountCall();
    KovWaveRing* ring = KovWaveRingOf(hObj);
    if (ring == nullptr) {
        return kKovWaveBadHandle;
    }
    if (bytes == nullptr) {
        return kKovWaveNullArgument;
    }
    return ring->Level(bytes);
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
    KovWaveRing* ring = KovWaveRingOf(hObj);
    return ring == nullptr ? kKovWaveBadHandle : ring->DropUnreadAtWriter();
}

int DaxWaveAppMappingWritePositionEqualToReadPosition(void* hObj)
{
    CountCall();
    KovWaveRing* ring = KovWaveRingOf(hObj);
    return ring == nullptr ? kKovWaveBadHandle : ring->DropUnreadAtReader();
}

int DaxWaveAppMappingGetWaveStatus(void* hObj, unsigned* pair)
{
    CountCall();
    KovWaveRing* ring = KovWaveRingOf(hObj);
    if (ring == nullptr) {
        return kKovWaveBadHandle;
    }
    if (pair == nullptr) {
        return kKovWaveNullArgument;
    }
    return ring->ShiftStatus(pair);
}

int DaxWaveAppMappingSetWaveStatus(void* hObj, unsigned status)
{
    CountCall();
    KovWaveRing* ring = KovWaveRingOf(hObj);
    return ring == nullptr ? kKovWaveBadHandle : ring->SetStatus(status);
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
    return OpenRing(sessionId, name, KovWaveSide::Device, -1, h);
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
    KovWaveRing* ring = KovWaveRingOf(h);
    return ring == nullptr ? kKovWaveBadHandle : ring->SetCapture(open != 0);
}

void DaxWaveSetOpenFailure(const char* name)
{
    Guarded([&] {
        KovWaveRegistry::Instance().SetOpenFailure(name);
        return kKovWaveOk;
    });
}

unsigned long long DaxWaveGetCallCount(void)
{
    return g_pluginCalls.load(std::memory_order_relaxed);
}

}  // extern "C"

// The exported C functions of the resampler library and its fault injection.
#include <atomic>
#include <new>

#include "KovAudioResample.h"
#include "KovResampleErrors.h"
#include "KovResampler.h"

namespace {

// Pending injected Init failures. Written by KovAudioResampleFailNextInits,
// consumed by KovAudioResampleInit, from any thread.
std::atomic<int> g_failInits{0};

// Claims one pending failure. A failed exchange reloads n, so with 1 pending and two threads, one
// takes it and the other sees 0 and returns false; the count never drops below zero.
bool TakeInjectedFailure()
{
    int n = g_failInits.load();
    while (n > 0) {
        if (g_failInits.compare_exchange_weak(n, n - 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

KOV_AUDIORESAMPLE_API int KovAudioResampleInit(const ResampleParam* p, void** h)
{
    if (h == nullptr) {
        return kKovResampleErrArg;
    }
    *h = nullptr;
    if (p == nullptr) {
        return kKovResampleErrArg;
    }
    // Placed after the pointer checks, so calls with null arguments use up no injected failure.
    if (TakeInjectedFailure()) {
        return kKovResampleErrInjected;
    }
    auto* resampler = new (std::nothrow) KovResampler();
    if (resampler == nullptr) {
        return kKovResampleErrNoMemory;
    }
    const int rc = resampler->Init(*p);
    if (rc != 0) {
        // The caller's handle is still null here, so nobody else could free the object.
        delete resampler;
        return rc;
    }
    *h = resampler;
    return 0;
}

KOV_AUDIORESAMPLE_API int KovAudioResampleConvert(void* h, const char* in, int inLen, char* out, int* outLen)
{
    // No object exists to reset the length, so it is done here.
    if (h == nullptr) {
        if (outLen != nullptr) {
            *outLen = 0;
        }
        return kKovResampleErrArg;
    }
    return static_cast<KovResampler*>(h)->Convert(in, inLen, out, outLen);
}

KOV_AUDIORESAMPLE_API void KovAudioResampleClose(void* h)
{
    // A null handle is harmless, as delete ignores it.
    delete static_cast<KovResampler*>(h);
}

KOV_AUDIORESAMPLE_API void KovAudioResampleFailNextInits(int n)
{
    // Replaces the pending count instead of adding to it: 3 followed by 1 leaves 1, and 0 or less
    // cancels.
    g_failInits.store(n > 0 ? n : 0);
}

}  // extern "C"

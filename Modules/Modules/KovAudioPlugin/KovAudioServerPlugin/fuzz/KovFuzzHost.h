// The host side of a fuzzed session: a context whose transport keeps nothing,
// answers the metrics route query and counts what it was given, and the
// delivery of one incoming message in a heap buffer that ends exactly after
// its payload, so that any read past the payload is caught: one buffer,
// allocated once, holds the message at its start, and under AddressSanitizer
// every byte of it but the message's is poisoned, so a delivery allocates nothing.
#ifndef KOV_FUZZ_HOST_H
#define KOV_FUZZ_HOST_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "KovContext.h"

class KovFuzzHost {
public:
    KovFuzzHost(int32_t sessionId, uint32_t skipAudioDevice);
    ~KovFuzzHost();
    KovFuzzHost(const KovFuzzHost&) = delete;
    KovFuzzHost& operator=(const KovFuzzHost&) = delete;

    // Loads the plug-in for this context; aborts the process on failure.
    void Load();
    // Unloads, then removes the session's shared objects as a host does at
    // session end; aborts the process unless unload returned 0.
    void Unload();
    // Hands one message to the plug-in's dispatcher and returns its result.
    int Deliver(int32_t type, const uint8_t* payload, size_t length)
    {
        return Deliver(type, payload, length, static_cast<uint32_t>(length));
    }
    // The same with a header that states `claimed` payload bytes while the
    // buffer still ends after `length` of them (a host that lies).
    int Deliver(int32_t type, const uint8_t* payload, size_t length, uint32_t claimed);

    // Longest payload placed in the reused buffer; longer ones get a heap copy of their own.
    static constexpr size_t kPlacedPayloadMax = 65535;
    // The two bytes the route query is answered with (any thread).
    void SetRouteAnswer(uint8_t enable, uint8_t avl);

    KovContext ctx;
    std::atomic<unsigned long long> sends{0};  // messages the plug-in sent

private:
    static int Write(KovContext* ctx, ModuleMsg* msg, int flags, void* user);

    // The reused message buffer: fuzz thread only.
    std::unique_ptr<unsigned char[]> m_buf;
    std::atomic<uint8_t> m_enable{0};  // written by the fuzz thread, read by the play thread
    std::atomic<uint8_t> m_avl{0};
};

// Log records are formatted as usual and then dropped: a fuzz run stays quiet.
void KovFuzzSilenceLogger();
// A ring namespace of this process's own, so that parallel runs never meet.
void KovFuzzOwnRingNamespace();
// The built-in policy with every switch on.
void KovFuzzPublishPolicy();

// A fuzz target's state: made at the first input, destroyed at exit, where
// T's destructor undoes what its constructor made (unloads, removes shared
// objects). Fuzz thread only.
template <class T> T& KovFuzzState()
{
    static T* state = nullptr;
    if (state == nullptr) {
        state = new T();
        std::atexit([] {
            delete state;
            state = nullptr;
        });
    }
    return *state;
}

#endif  // KOV_FUZZ_HOST_H

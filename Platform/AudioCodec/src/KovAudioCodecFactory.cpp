// The codec factory and its fault injection.
#include <atomic>
#include <new>

#include "KovAudioCodec.h"
#include "KovOpusDecoder.h"
#include "KovOpusEncoder.h"
#include "KovPcmCodec.h"

namespace {

// Pending injected creation failures. Written by KovAudioCodecFailNextCreates
// and consumed by the factory, from any thread.
std::atomic<int> g_failEncoders{0};
std::atomic<int> g_failDecoders{0};

// Consumes one pending failure; true when this creation must fail.
bool TakeInjectedFailure(std::atomic<int>& pending)
{
    int n = pending.load();
    while (n > 0) {
        if (pending.compare_exchange_weak(n, n - 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace

AudioEncoder* KovAudioCodecFactory::CreateEncoder(int codec)
{
    if (codec != kKovCodecPcm && codec != kKovCodecOpus) {
        return nullptr;
    }
    if (TakeInjectedFailure(g_failEncoders)) {
        return nullptr;
    }
    if (codec == kKovCodecPcm) {
        return new (std::nothrow) KovPcmEncoder();
    }
    return new (std::nothrow) KovOpusEncoder();
}

AudioDecoder* KovAudioCodecFactory::CreateDecoder(int codec)
{
    if (codec != kKovCodecPcm && codec != kKovCodecOpus) {
        return nullptr;
    }
    if (TakeInjectedFailure(g_failDecoders)) {
        return nullptr;
    }
    if (codec == kKovCodecPcm) {
        return new (std::nothrow) KovPcmDecoder();
    }
    return new (std::nothrow) KovOpusDecoder();
}

extern "C" KOV_AUDIOCODEC_API void KovAudioCodecFailNextCreates(int encoders, int decoders)
{
    g_failEncoders.store(encoders > 0 ? encoders : 0);
    g_failDecoders.store(decoders > 0 ? decoders : 0);
}

// Resampler library: streaming conversion of signed 16-bit interleaved PCM.
#ifndef KOV_AUDIO_RESAMPLE_H
#define KOV_AUDIO_RESAMPLE_H

#include <cstdint>

#include "KovExport.h"

struct ResampleParam {
    int32_t inChannels;     // source channel count
    int32_t inSampleRate;   // source rate, Hz
    int32_t outChannels;    // target channel count
    int32_t outSampleRate;  // target rate, Hz
};

static_assert(sizeof(ResampleParam) == 16, "ResampleParam is four int32");

extern "C" {
// Opens a converter; 0 and *h set on success. Channels: equal counts pass
// through, 2->1 averages, 1->2 duplicates; anything else is refused.
KOV_AUDIORESAMPLE_API int KovAudioResampleInit(const ResampleParam* p, void** h);
// Converts inLen bytes. *outLen: capacity on entry, bytes produced on return.
// Output that would not fit fails before anything is converted, with *outLen 0.
// One handle is used by one thread at a time.
KOV_AUDIORESAMPLE_API int KovAudioResampleConvert(void* h, const char* in, int inLen, char* out, int* outLen);
KOV_AUDIORESAMPLE_API void KovAudioResampleClose(void* h);

// Host side, fault injection for tests: the next n Init calls fail. Thread-safe.
KOV_AUDIORESAMPLE_API void KovAudioResampleFailNextInits(int n);
}

#endif  // KOV_AUDIO_RESAMPLE_H

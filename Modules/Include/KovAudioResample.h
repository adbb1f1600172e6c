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

// Every function below is documented in one layout: what it does, then
// Params, Result, Thread and On failure (what an out-parameter holds then).
extern "C" {
// Opens a converter from p's format to its target format. Channels: equal
// counts pass through, 2->1 averages, 1->2 duplicates; anything else is refused.
//   Params: p, the formats (rates 1..the library's maximum); h, receives the handle.
//   Result: 0, or negative (null argument, refused format, no memory, injected failure).
//   Thread: any thread; each handle is independent of every other.
//   On failure: *h is null (h itself null: nothing written).
KOV_AUDIORESAMPLE_API int KovAudioResampleInit(const ResampleParam* p, void** h);
// Converts inLen bytes of whole sample frames; the filter's state carries
// over from one call to the next.
//   Params: h, an open handle; in, inLen bytes; out, *outLen bytes of room
//   (*outLen: the capacity on entry, the bytes produced on return).
//   Result: 0, or negative (null handle or pointer, a cut frame, more input
//   than one call takes, output that would not fit, the filter refused).
//   Thread: one thread at a time per handle.
//   On failure: *outLen is 0 and out is untouched (outLen null: nothing written).
KOV_AUDIORESAMPLE_API int KovAudioResampleConvert(void* h, const char* in, int inLen, char* out, int* outLen);
// Releases a converter.
//   Params: h, a handle from KovAudioResampleInit, or null (nothing happens).
//   Result: none.
//   Thread: any thread, once no Convert on h runs or follows; h is invalid after it.
//   On failure: cannot fail.
KOV_AUDIORESAMPLE_API void KovAudioResampleClose(void* h);

// Host side, fault injection for tests: the next n Init calls fail.
//   Params: n, how many (0 or less: none; replaces any count pending).
//   Result: none.
//   Thread: any thread.
//   On failure: cannot fail.
KOV_AUDIORESAMPLE_API void KovAudioResampleFailNextInits(int n);
}

#endif  // KOV_AUDIO_RESAMPLE_H

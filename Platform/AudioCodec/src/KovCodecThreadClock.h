// The calling thread's own CPU time, which leaves out the time it waited for
// a core.
#ifndef KOV_CODEC_THREAD_CLOCK_H
#define KOV_CODEC_THREAD_CLOCK_H

#include <cstdint>

// Nanoseconds of CPU time the calling thread has used, or -1 where the system
// has no precise per-thread clock (Windows counts thread time in scheduler
// ticks of about 15 ms, longer than an encode).
int64_t KovCodecThreadCpuNs();

#endif  // KOV_CODEC_THREAD_CLOCK_H

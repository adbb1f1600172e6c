// How many cores the calling thread may run on.
#ifndef KOV_CODEC_CORES_H
#define KOV_CODEC_CORES_H

// At least 1. Linux: the calling thread's affinity mask; elsewhere the
// machine's logical processors.
int KovCodecUsableCores();

#endif  // KOV_CODEC_CORES_H

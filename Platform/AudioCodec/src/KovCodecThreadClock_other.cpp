/*
 * Reports no clock, so the encoder records its CPU time as -1.
 */
#include "KovCodecThreadClock.h"

int64_t KovCodecThreadCpuNs()
{
    return -1;
}

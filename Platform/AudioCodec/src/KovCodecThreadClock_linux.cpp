/*
 * Reads the calling thread's CPU clock and folds seconds and nanoseconds into one count.
 */
#include <time.h>

#include "KovCodecThreadClock.h"

int64_t KovCodecThreadCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        return -1;
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

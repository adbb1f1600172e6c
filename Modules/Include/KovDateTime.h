// Host date-time library.
#ifndef KOV_DATE_TIME_H
#define KOV_DATE_TIME_H

#include "KovExport.h"

extern "C" {
// Sleeps at least the given number of milliseconds, measured on a steady clock.
//   Params: milliseconds (0 or less: returns at once).
//   Result: none.
//   Thread: any thread; blocks only the calling one.
//   On failure: cannot fail.
KOV_HOSTRUNTIME_API void KovSleep(int milliseconds);
}

#endif  // KOV_DATE_TIME_H

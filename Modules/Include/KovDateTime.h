// Host date-time library.
#ifndef KOV_DATE_TIME_H
#define KOV_DATE_TIME_H

#include "KovExport.h"

extern "C" {
// Sleeps at least the given number of milliseconds (nothing for <= 0).
KOV_HOSTRUNTIME_API void KovSleep(int milliseconds);
}

#endif  // KOV_DATE_TIME_H

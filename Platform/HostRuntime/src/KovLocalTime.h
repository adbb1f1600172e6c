// Thread-safe conversion of a calendar time to local broken-down time.
#ifndef KOV_LOCAL_TIME_H
#define KOV_LOCAL_TIME_H

#include <ctime>

// Fills *out with the local time of t. False (out untouched) when the
// platform cannot convert it. Safe from any thread.
bool KovLocalTime(std::time_t t, std::tm* out);

#endif  // KOV_LOCAL_TIME_H

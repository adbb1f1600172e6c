/*
 * Converts through localtime_s, which takes the result first and returns zero on success.
 */
#include "KovLocalTime.h"

#include <time.h>

bool KovLocalTime(std::time_t t, std::tm* out)
{
    return localtime_s(out, &t) == 0;
}

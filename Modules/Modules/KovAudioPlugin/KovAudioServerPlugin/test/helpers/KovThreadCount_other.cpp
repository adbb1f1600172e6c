/*
 * Fallback that reports the thread count as unknown on every call.
 */
#include "KovThreadCount.h"

int KovThreadCount()
{
    return -1;
}

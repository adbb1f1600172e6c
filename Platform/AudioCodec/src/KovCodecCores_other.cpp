/*
 * Uses the standard library's processor count, with 1 for unknown.
 */
#include <thread>

#include "KovCodecCores.h"

int KovCodecUsableCores()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

/*
 * Reads the current resident size from /proc and the peak from getrusage, both scaled to bytes; a
 * failed read gives 0.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "KovHostMemory.h"

uint64_t KovHostResidentBytes()
{
    // Linux: the second field of /proc/self/statm is resident pages.
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    // Both fields must have been parsed. With 4096-byte pages, 1000 resident pages give 4096000
    // bytes.
    return n == 2 && page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

uint64_t KovHostPeakResidentBytes()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

/*
 * Takes both figures from the process memory counters, current and peak working set, and gives 0
 * when the query fails.
 */
#include <windows.h>

#include <psapi.h>

#include "KovHostMemory.h"

namespace {

bool Counters(PROCESS_MEMORY_COUNTERS* c)
{
    return GetProcessMemoryInfo(GetCurrentProcess(), c, sizeof(*c)) != 0;
}

}  // namespace

uint64_t KovHostResidentBytes()
{
    PROCESS_MEMORY_COUNTERS c{};
    return Counters(&c) ? static_cast<uint64_t>(c.WorkingSetSize) : 0;
}

uint64_t KovHostPeakResidentBytes()
{
    PROCESS_MEMORY_COUNTERS c{};
    return Counters(&c) ? static_cast<uint64_t>(c.PeakWorkingSetSize) : 0;
}

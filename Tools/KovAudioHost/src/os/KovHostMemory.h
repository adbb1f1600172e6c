// Resident memory of the whole process, for the load report. One
// implementation per OS; 0 where the OS does not tell.
#ifndef KOV_HOST_MEMORY_H
#define KOV_HOST_MEMORY_H

#include <cstdint>

// Bytes resident now.
uint64_t KovHostResidentBytes();
// The most bytes resident at any moment so far.
uint64_t KovHostPeakResidentBytes();

#endif  // KOV_HOST_MEMORY_H

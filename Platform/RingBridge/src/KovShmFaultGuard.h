// Survives faults on shared mappings that another process shrank (POSIX).
//
// An access beyond the end of a shared object raises SIGBUS. A peer that
// truncates an object we map could otherwise kill us at will. The guard keeps a
// process-wide table of our mappings; its SIGBUS handler, installed once when
// the first mapping is registered, replaces a whole faulting mapping with
// private zero pages at the same address and marks it broken, so the access
// completes on zeros and the owner can notice and stop using it. Faults
// outside registered mappings go to the handler that was installed before ours.
#ifndef KOV_SHM_FAULT_GUARD_H
#define KOV_SHM_FAULT_GUARD_H

#include <cstddef>

class KovShmFaultGuard {
public:
    // Number of mappings that can be guarded at once.
    static constexpr int kSlots = 4096;

    // Guards [base, base + length) (base page-aligned, as mmap returns it) and
    // returns its slot, or -1 when the table is full or the handler could not be
    // installed: the mapping then works unguarded. Any thread, not in a signal handler.
    static int Register(void* base, std::size_t length);

    // Ends the guard of `slot` (from Register; -1 is ignored). Call before
    // munmap, with no access to the mapping in flight. Any thread.
    static void Unregister(int slot);

    // True once a fault in the mapping of `slot` was absorbed. Any thread.
    static bool Broken(int slot);
};

#endif  // KOV_SHM_FAULT_GUARD_H

// Survives faults on shared mappings that another process shrank (POSIX).
//
// An access beyond the end of a shared object raises SIGBUS, and so does an
// access to a page a peer punched out of an object on a full tmpfs. A peer
// could otherwise kill us at will. The guard keeps a process-wide table of our
// mappings; its SIGBUS handler replaces a whole faulting mapping with private
// zero pages at the same address and marks it broken, so the access completes
// on zeros and the owner can notice and stop using it. Faults outside
// registered mappings go to the handler that was installed before ours, with
// that handler's flags and mask applied as the kernel would have applied them.
//
// The table grows in chunks that are never freed, so the handler can read it
// without a lock. Each registration also checks that our handler is still the
// installed one: one installed since (a crash reporter, say) becomes the
// handler that foreign faults are passed to, and ours is put back.
#ifndef KOV_SHM_FAULT_GUARD_H
#define KOV_SHM_FAULT_GUARD_H

#include <cstddef>

class KovShmFaultGuard {
public:
    // Slots per chunk of the table, and chunks at most (about a million mappings).
    static constexpr int kChunkSlots = 1024;
    static constexpr int kMaxChunks = 1024;

    // Guards [base, base + length) (base page-aligned, as mmap returns it) and
    // returns its slot, or -1 when it cannot be guarded: the table is at its
    // limit or could not grow, or the handler could not be (re)installed. The
    // caller must then not use the mapping. Any thread, not in a signal handler.
    static int Register(void* base, std::size_t length);

    // Ends the guard of `slot` (from Register; -1 is ignored). Call before
    // munmap, with no access to the mapping in flight. Any thread.
    static void Unregister(int slot);

    // True once a fault in the mapping of `slot` was absorbed. Any thread.
    static bool Broken(int slot);

    // How many times since the last call Register found another SIGBUS
    // handler installed in place of ours and put ours back. Any thread.
    static unsigned TakeRestores();
};

#endif  // KOV_SHM_FAULT_GUARD_H

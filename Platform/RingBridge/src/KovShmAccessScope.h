// The window in which the calling thread touches shared mappings. On POSIX a
// fault in a mapping (an object a peer shrank) raises SIGBUS synchronously; on
// a thread that blocks SIGBUS the kernel would then ignore every handler and
// end the process. The scope unblocks SIGBUS for the calling thread while it
// lives, when the thread blocked it, and blocks it again at the end, so the
// fault guard sees the fault whatever mask the host gave its threads. Nothing
// on other systems. One object per call, on the calling thread's stack.
#ifndef KOV_SHM_ACCESS_SCOPE_H
#define KOV_SHM_ACCESS_SCOPE_H

class KovShmAccessScope {
public:
    KovShmAccessScope();
    ~KovShmAccessScope();
    KovShmAccessScope(const KovShmAccessScope&) = delete;
    KovShmAccessScope& operator=(const KovShmAccessScope&) = delete;

private:
    bool m_reblock;  // the thread blocked SIGBUS before the scope; this thread only
};

#endif  // KOV_SHM_ACCESS_SCOPE_H

// Counts heap allocations made through operator new on the calling thread
// while armed. The executable that links KovAllocCounter.cpp replaces the
// global operator new and delete (every form) with malloc-based versions.
#ifndef KOV_ALLOC_COUNTER_H
#define KOV_ALLOC_COUNTER_H

#include <cstdint>

// Calling thread only: other threads' allocations are never counted.
void KovAllocArm();
// Stops counting; returns the allocations since KovAllocArm.
uint64_t KovAllocDisarm();

// Counts allocations on this thread for the life of the object.
class KovAllocScope {
public:
    KovAllocScope() { KovAllocArm(); }
    ~KovAllocScope() { Stop(); }
    KovAllocScope(const KovAllocScope&) = delete;
    KovAllocScope& operator=(const KovAllocScope&) = delete;
    uint64_t Stop()
    {
        if (!m_stopped) {
            m_count = KovAllocDisarm();
            m_stopped = true;
        }
        return m_count;
    }

private:
    bool m_stopped = false;
    uint64_t m_count = 0;
};

#endif  // KOV_ALLOC_COUNTER_H

// CPU time of single threads. One implementation per OS.
#ifndef KOV_HOST_THREAD_CPU_H
#define KOV_HOST_THREAD_CPU_H

#include <cstdint>

// CPU seconds the calling thread has used so far (0 where the OS does not tell).
double KovHostThreadCpuSeconds();

// The CPU clock of one thread, captured on that thread and readable from
// any thread for as long as that thread lives.
class KovHostThreadClock {
public:
    KovHostThreadClock() = default;
    ~KovHostThreadClock();
    KovHostThreadClock(const KovHostThreadClock&) = delete;
    KovHostThreadClock& operator=(const KovHostThreadClock&) = delete;

    // On the thread to be measured, once. False when the OS refuses.
    bool CaptureCurrent();
    // CPU seconds of that thread since it started; 0 when not captured.
    double Seconds() const;

private:
    intptr_t m_handle = 0;  // clockid_t on POSIX, a thread HANDLE on Windows
    bool m_valid = false;
};

#endif  // KOV_HOST_THREAD_CPU_H

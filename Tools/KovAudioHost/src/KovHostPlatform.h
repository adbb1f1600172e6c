// Process facts the simulator needs from the OS. One implementation per OS.
#ifndef KOV_HOST_PLATFORM_H
#define KOV_HOST_PLATFORM_H

// The current process id.
int KovHostProcessId();
// User plus system CPU time of the whole process (all threads), in seconds.
double KovHostCpuSeconds();
// True when standard error is a terminal (the progress line then rewrites itself).
bool KovHostStderrIsTerminal();

#endif  // KOV_HOST_PLATFORM_H

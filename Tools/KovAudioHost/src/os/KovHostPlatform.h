// Process facts the simulator needs from the OS. One implementation per OS.
#ifndef KOV_HOST_PLATFORM_H
#define KOV_HOST_PLATFORM_H

#include <string>

// The current process id.
int KovHostProcessId();
// User plus system CPU time of the whole process (all threads), in seconds.
double KovHostCpuSeconds();
// True when standard error is a terminal (the progress line then rewrites itself).
bool KovHostStderrIsTerminal();
// The absolute path of the running executable as the OS knows it (Linux:
// /proc/self/exe; Windows: GetModuleFileNameW), never derived from argv[0]
// or the current folder. Empty when the OS does not tell.
std::string KovHostExecutablePath();
// Sets an environment variable of this process; before other threads start.
void KovHostSetEnv(const char* name, const char* value);

#endif  // KOV_HOST_PLATFORM_H

/*
 * Answers each process question with one direct POSIX or /proc call and keeps no state; a failed
 * query gives 0, false or an empty string.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "KovHostPlatform.h"

int KovHostProcessId()
{
    return static_cast<int>(getpid());
}

void KovHostSetEnv(const char* name, const char* value)
{
    setenv(name, value, 1);
}

double KovHostCpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0.0;
    }
    const double user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    const double system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return user + system;
}

bool KovHostStderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::string KovHostExecutablePath()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminating zero and cuts a long target silently, so a completely filled
    // buffer is treated as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
        return std::string();
    }
    return std::string(path, static_cast<size_t>(n));
}

/*
 * Answers the process questions with getpid, getrusage and isatty.
 */
#include <sys/resource.h>
#include <unistd.h>

#include "KovHostPlatform.h"

int KovHostProcessId()
{
    return static_cast<int>(getpid());
}

double KovHostCpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        // A failed query reads as no CPU time used.
        return 0.0;
    }
    // 2 s and 500000 us give 2.5.
    const double user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    const double system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return user + system;
}

bool KovHostStderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

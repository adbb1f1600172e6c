/*
 * Answers the process questions with Win32 calls and the C runtime.
 */
#include <windows.h>

#include <io.h>
#include <stdio.h>

#include "KovHostPlatform.h"

int KovHostProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

double KovHostCpuSeconds()
{
    FILETIME creation{};
    // GetProcessTimes fills all four times, though only kernel and user are used.
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        return 0.0;
    }
    // FILETIME counts 100 ns units.
    auto seconds = [](const FILETIME& t) {
        // Widened before the shift, which would not fit in 32 bits; 25000000 ticks give 2.5 s.
        const unsigned long long ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        return static_cast<double>(ticks) / 1e7;
    };
    return seconds(user) + seconds(kernel);
}

bool KovHostStderrIsTerminal()
{
    // _isatty promises only a nonzero value, not 1.
    return _isatty(_fileno(stderr)) != 0;
}

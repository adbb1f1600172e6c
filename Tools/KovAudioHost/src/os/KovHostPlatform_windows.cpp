/*
 * Answers the process questions through Win32 and the C runtime and keeps no state between calls.
 * Failed queries give 0 or an empty string, so a caller has to allow for both.
 */
#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "KovHostPlatform.h"

int KovHostProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

void KovHostSetEnv(const char* name, const char* value)
{
    _putenv_s(name, value);
}

double KovHostCpuSeconds()
{
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        return 0.0;
    }
    // FILETIME counts 100 ns units.
    auto seconds = [](const FILETIME& t) {
        // The two 32-bit halves are joined before scaling: 25000000 ticks are 2.5 seconds.
        const unsigned long long ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        return static_cast<double>(ticks) / 1e7;
    };
    return seconds(user) + seconds(kernel);
}

bool KovHostStderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

std::string KovHostExecutablePath()
{
    // Long paths: grow the buffer while the name does not fit.
    std::vector<wchar_t> path(MAX_PATH);
    // The buffer doubles from 260 wide characters up to 8320 on the sixth try; a longer name ends
    // in an empty result.
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::string();
        }
        // A cut name returns the full buffer size, so only a smaller n proves that the name is
        // complete.
        if (n < path.size()) {
            const std::filesystem::path p(std::wstring(path.data(), n));
            std::string narrow;
            try {
                narrow = p.string();
            } catch (const std::system_error&) {
                return std::string();  // not representable in the ANSI code page the loader call takes
            }
            return narrow;
        }
        path.resize(path.size() * 2);
    }
    return std::string();
}

/*
 * Runs commands through the shell with std::system, so arguments need KovTestQuote to reach the
 * program unchanged.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "KovTestProcess.h"

int KovTestRunProcess(const std::string& commandLine)
{
    const int status = std::system(commandLine.c_str());
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string KovTestQuote(const std::string& arg)
{
    std::string out = "'";
    for (const char c : arg) {
        // A single quote closes the quoting, adds an escaped quote and reopens it.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

int KovTestProcessId()
{
    return static_cast<int>(getpid());
}

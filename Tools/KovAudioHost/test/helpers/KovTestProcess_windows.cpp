#include <process.h>

#include <cstdlib>

#include "KovTestProcess.h"

int KovTestRunProcess(const std::string& commandLine)
{
    // cmd.exe strips one pair of outer quotes from the whole line.
    return std::system(("\"" + commandLine + "\"").c_str());
}

std::string KovTestQuote(const std::string& arg)
{
    return "\"" + arg + "\"";
}

int KovTestProcessId()
{
    return _getpid();
}

#include <cstdlib>

#include "KovTestProcess.h"

int KovTestRunProcess(const std::string& commandLine)
{
    // std::system hands the line to "cmd /c", which drops the first and the
    // last quote of a line that starts with one: an extra pair keeps ours.
    const std::string line = "\"" + commandLine + "\"";
    return std::system(line.c_str());
}

std::string KovTestQuote(const std::string& arg)
{
    // The quoting rules of the C runtime's argument parser: backslashes are
    // literal unless they precede a quote, so those before a quote (and before
    // the closing one) are doubled and the quote itself is escaped.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

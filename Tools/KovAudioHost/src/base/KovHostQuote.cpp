/*
 * Rebuilds a command line as text that a shell would split into the same arguments.
 */
#include "KovHostQuote.h"

#include <cctype>
#include <cstring>

namespace {

bool IsPlain(const std::string& a)
{
    bool plain = !a.empty();
    for (const char c : a) {
        // The cast matters: std::isalnum is undefined for a negative char other than EOF, which
        // bytes above 127 can be.
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_./=:,+-@%", c) != nullptr);
    }
    return plain;
}

}  // namespace

std::string KovHostShellQuote(const std::string& argument)
{
    if (IsPlain(argument)) {
        return argument;
    }
    std::string quoted = "'";
    for (const char c : argument) {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + '\'';
}

std::string KovHostCommandLine(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += KovHostShellQuote(argv[i] != nullptr ? argv[i] : "");
    }
    return line;
}

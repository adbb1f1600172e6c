// Shell quoting of the simulator's own command line, for the report.
#ifndef KOV_HOST_QUOTE_H
#define KOV_HOST_QUOTE_H

#include <string>

// One argument as a POSIX shell takes it back: as it is when it is made of
// plain characters only (letters, digits, "_./=:,+-@%"), else in single
// quotes with each ' written as '\''. An empty argument is ''.
std::string KovHostShellQuote(const std::string& argument);

// argv[0..argc) quoted one by one and joined with single spaces; a null
// entry counts as an empty argument.
std::string KovHostCommandLine(int argc, const char* const* argv);

#endif  // KOV_HOST_QUOTE_H

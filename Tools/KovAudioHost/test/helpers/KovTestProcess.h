// Runs a command line and returns its exit code. One file per OS.
#ifndef KOV_TEST_PROCESS_H
#define KOV_TEST_PROCESS_H

#include <string>

// The command's exit code; -1 when it could not run or ended by a signal.
int KovTestRunProcess(const std::string& commandLine);
// The test process's id (for folder names that parallel runs do not share).
int KovTestProcessId();
// Quotes one argument for the command line.
std::string KovTestQuote(const std::string& arg);

#endif  // KOV_TEST_PROCESS_H

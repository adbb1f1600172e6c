// One run of the host simulator, from options to report.
#ifndef KOV_HOST_RUN_H
#define KOV_HOST_RUN_H

#include "KovHostOptions.h"

// Exit codes of kov-audio-host.
constexpr int kKovHostExitOk = 0;      // every session ok, every output written
constexpr int kKovHostExitFailed = 1;  // a session not ok (the report says why), an output not
                                       // written, or the plug-in not loadable
constexpr int kKovHostExitUsage = 2;   // bad options, an input file that cannot be used, an
                                       // output path that cannot be written, a policy that does
                                       // not parse: found before anything runs
// A run ended by SIGINT, SIGTERM or SIGHUP exits with 128 + the signal's
// number (130, 143, 129; KovHostInterruptExitCode), after its sessions
// ended and its reports were written, marked interrupted.

// argv: the whole command line, recorded in the report. Returns one of the
// exit codes above.
int KovHostRun(const KovHostOptions& options, int argc, const char* const* argv);

#endif  // KOV_HOST_RUN_H

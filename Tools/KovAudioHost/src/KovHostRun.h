// One run of the host simulator, from options to report.
#ifndef KOV_HOST_RUN_H
#define KOV_HOST_RUN_H

#include "KovHostOptions.h"

// Exit codes: 0 the run completed (the report says how well); 1 it could not
// be set up (plug-in not loadable, a session failed to load, files).
int KovHostRun(const KovHostOptions& options, const char* argv0);

#endif  // KOV_HOST_RUN_H

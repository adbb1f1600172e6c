// The signals that end a run early: SIGINT, SIGTERM and SIGHUP (Windows:
// SIGINT and SIGBREAK, what a console's Ctrl+C and Ctrl+Break raise). Each
// only records which signal came; the host thread sees it, ends the sessions
// (their rings removed), completes the WAV files and writes the report marked
// interrupted, and the run exits with KovHostInterruptExitCode.
#ifndef KOV_HOST_INTERRUPT_H
#define KOV_HOST_INTERRUPT_H

// Installs the handlers. Host thread, once per run, before any session.
void KovHostCatchSignals();
// Restores the default actions (a later signal ends the process).
void KovHostRestoreSignals();
// The first signal caught since KovHostCatchSignals, or 0. Any thread.
int KovHostInterruptSignal();
// "SIGINT", "SIGTERM", "SIGHUP", "SIGBREAK", or "signal N".
const char* KovHostSignalName(int signo);
// The exit code of a run ended by signo: 128 + signo, as a shell reports a
// process that the signal killed (SIGINT 130, SIGTERM 143, SIGHUP 129).
int KovHostInterruptExitCode(int signo);

#endif  // KOV_HOST_INTERRUPT_H

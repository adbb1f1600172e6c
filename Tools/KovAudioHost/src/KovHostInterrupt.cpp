#include "KovHostInterrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// Written by the handlers (the first signal only), read by any thread.
// Lock-free, so that the handlers may touch it.
std::atomic<int> g_signal{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs a lock-free int");

const int kSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGBREAK
    SIGBREAK,
#endif
};

extern "C" void OnSignal(int signo)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, signo);
#ifdef _WIN32
    std::signal(signo, OnSignal);  // the Windows runtime resets the handler before calling it
#endif
}

}  // namespace

void KovHostCatchSignals()
{
    g_signal.store(0);
    for (const int s : kSignals) {
        std::signal(s, OnSignal);
    }
}

void KovHostRestoreSignals()
{
    for (const int s : kSignals) {
        std::signal(s, SIG_DFL);
    }
}

int KovHostInterruptSignal()
{
    return g_signal.load();
}

const char* KovHostSignalName(int signo)
{
    switch (signo) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "SIGHUP";
#endif
#ifdef SIGBREAK
    case SIGBREAK:
        return "SIGBREAK";
#endif
    default:
        break;
    }
    static thread_local char text[32];
    std::snprintf(text, sizeof text, "signal %d", signo);
    return text;
}

int KovHostInterruptExitCode(int signo)
{
    return 128 + signo;
}

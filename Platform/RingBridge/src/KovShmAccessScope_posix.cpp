#include "KovShmAccessScope.h"

#include <pthread.h>
#include <signal.h>

namespace {

sigset_t BusOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGBUS);
    return set;
}

}  // namespace

// One call when SIGBUS was not blocked (the usual case), two when it was.
KovShmAccessScope::KovShmAccessScope() : m_reblock(false)
{
    const sigset_t bus = BusOnly();
    sigset_t before;
    if (pthread_sigmask(SIG_UNBLOCK, &bus, &before) == 0) {
        m_reblock = sigismember(&before, SIGBUS) == 1;
    }
}

KovShmAccessScope::~KovShmAccessScope()
{
    if (m_reblock) {
        const sigset_t bus = BusOnly();
        pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    }
}

/*
 * Takes SIGBUS out of the calling thread's signal mask, leaving the rest as inherited.
 */
#include "KovAudioServerSignalMask.h"

#include <pthread.h>
#include <signal.h>

void KovAudioSvrUnblockFaultSignals()
{
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

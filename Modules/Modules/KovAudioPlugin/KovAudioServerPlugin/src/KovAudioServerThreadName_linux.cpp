/*
 * Hands the name to pthreads; one over 15 characters changes nothing.
 */
#include "KovAudioServerThreadName.h"

#include <pthread.h>

void KovAudioSvrSetCurrentThreadName(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

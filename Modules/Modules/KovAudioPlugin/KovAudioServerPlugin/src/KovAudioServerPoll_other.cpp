#include "KovAudioServerPoll.h"

#include "KovDateTime.h"

// No absolute monotonic sleep here: every poll sleeps one period from now.
void KovAudioSvrPoll::Begin() {}

void KovAudioSvrPoll::Sleep()
{
    KovSleep(m_periodMs);
}

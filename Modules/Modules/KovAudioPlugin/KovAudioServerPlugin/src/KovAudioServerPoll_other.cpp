#include "KovAudioServerPoll.h"

#include "KovDateTime.h"

// No absolute monotonic sleep here: every poll sleeps one period from now.
KovAudioSvrPoll::KovAudioSvrPoll(int periodMs, int32_t /*sessionId*/) : m_periodMs(periodMs) {}

void KovAudioSvrPoll::Begin() {}

void KovAudioSvrPoll::Sleep()
{
    KovSleep(m_periodMs);
}

// The number of threads of this process, for tests that check that every
// thread they caused has ended. -1 where the platform cannot tell.
#ifndef KOV_THREAD_COUNT_H
#define KOV_THREAD_COUNT_H

int KovThreadCount();

#endif  // KOV_THREAD_COUNT_H

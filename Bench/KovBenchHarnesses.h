// One packet harness per codec, shared by every benchmark of the run and
// built on first use (building and ending one takes about a second: the
// command thread's sleep).
#ifndef KOV_BENCH_HARNESSES_H
#define KOV_BENCH_HARNESSES_H

#include "KovPacketHarness.h"

// codec 0 or 1; null when the harness could not be set up.
KovPacketHarness* KovBenchHarness(int codec);
// Ends the harnesses built so far; each removes its session's shared objects
// (DaxWaveRemove). Main thread, after the last benchmark.
void KovBenchEndHarnesses();

// Refills (or drains) a ring outside the timed region every this many
// packets; 128 packets of 3840 bytes fit the 524288-byte ring.
constexpr int kKovBenchBatch = 128;

#endif  // KOV_BENCH_HARNESSES_H

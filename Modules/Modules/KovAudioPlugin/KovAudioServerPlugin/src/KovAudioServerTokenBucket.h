// A token bucket: `burst` tokens, one more earned per interval up to the
// burst, with a count of the takes it refused since the last one it allowed.
// It bounds what a peer can make the plug-in do: log lines, packets played.
//
// Threads: no lock; an object belongs to one thread at a time. Allocates nothing.
#ifndef KOV_AUDIO_SERVER_TOKEN_BUCKET_H
#define KOV_AUDIO_SERVER_TOKEN_BUCKET_H

#include <chrono>

class KovAudioSvrTokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    // Full at first. An interval that is not positive counts as the smallest one.
    KovAudioSvrTokenBucket(unsigned burst, Clock::duration interval);

    // True when a token could be taken at `now` (time never runs back). Then
    // *refused holds the number of takes refused since the last one allowed,
    // and that count starts again from 0; on false it is untouched.
    bool Take(Clock::time_point now, unsigned* refused);

private:
    unsigned m_burst;
    Clock::duration m_interval;
    unsigned m_tokens;          // takes allowed now, at most m_burst
    Clock::time_point m_since;  // start of the interval that earns the next token (while below m_burst)
    unsigned m_refused;         // refused since the last take allowed; stops at the largest value
};

#endif  // KOV_AUDIO_SERVER_TOKEN_BUCKET_H

// A limit on the log lines that a client or a ring's other side can cause: a burst of lines, then at
// most one per interval (a bucket of `burst` tokens that gains one token per
// interval), with a count of the lines it held back.
//
// Threads: no lock. Each object belongs to one thread at a time (the
// recording path's: the host's thread of its session, one call at a time;
// the playback path's: its play thread).
// Allocates nothing.
#ifndef KOV_AUDIO_SERVER_LOG_LIMIT_H
#define KOV_AUDIO_SERVER_LOG_LIMIT_H

#include <chrono>

class KovAudioSvrLogLimit {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr unsigned kDefaultBurst = 10;

    explicit KovAudioSvrLogLimit(unsigned burst = kDefaultBurst, Clock::duration interval = std::chrono::seconds(1));

    // True when a line may be written at `now` (time never runs back). Then
    // *dropped holds the number of lines held back since the last line let
    // through, and that count starts again from 0; on false it is untouched.
    bool Allow(Clock::time_point now, unsigned* dropped);
    bool Allow(unsigned* dropped) { return Allow(Clock::now(), dropped); }
    // Allow, and when lines were held back, first writes (at `level`, from
    // `function`) the line that says how many.
    bool AllowLine(const char* function, int level, int sessionId);

private:
    unsigned m_burst;
    Clock::duration m_interval;
    unsigned m_tokens;          // lines that may go out now, at most m_burst
    Clock::time_point m_since;  // start of the interval that earns the next token (while below m_burst)
    unsigned m_dropped;         // held back since the last line let through; stops at the largest value
};

#endif  // KOV_AUDIO_SERVER_LOG_LIMIT_H

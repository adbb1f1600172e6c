// A limit on the log lines that a client, a ring's other side or the host's
// transport can cause: a burst of lines, then at most one per interval (a
// token bucket), with a count of the lines it held back. Lines at the detail level (4) have a bucket of their
// own: the logger drops them unformatted by default, and they must not use up
// the tokens of the lines it writes.
//
// Threads: no lock. Each object belongs to one thread at a time (the
// recording path's: the host's thread of its session, one call at a time;
// the playback path's: its play thread).
// Allocates nothing.
#ifndef KOV_AUDIO_SERVER_LOG_LIMIT_H
#define KOV_AUDIO_SERVER_LOG_LIMIT_H

#include <chrono>

#include "KovAudioServerTokenBucket.h"

class KovAudioSvrLogLimit {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr unsigned kDefaultBurst = 10;

    KovAudioSvrLogLimit() : KovAudioSvrLogLimit(kDefaultBurst) {}
    explicit KovAudioSvrLogLimit(unsigned burst, Clock::duration interval = std::chrono::seconds(1));

    // True when a line of levels 1 to 3 may be written at `now` (time never
    // runs back). Then *dropped holds the number of lines held back since the
    // last line let through, and that count starts again from 0; on false it
    // is untouched.
    bool Allow(Clock::time_point now, unsigned* dropped);
    bool Allow(unsigned* dropped) { return Allow(Clock::now(), dropped); }
    // Allow for a line at `level` (its own bucket at the detail level), and
    // when lines were held back, first writes (at `level`, from `function`)
    // the line that says how many.
    bool AllowLine(const char* function, int level, int sessionId);

private:
    KovAudioSvrTokenBucket m_lines;   // levels 1 to 3
    KovAudioSvrTokenBucket m_detail;  // level 4 and above
};

#endif  // KOV_AUDIO_SERVER_LOG_LIMIT_H

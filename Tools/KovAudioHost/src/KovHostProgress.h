// The progress line of a run's phases (loading, connecting, playing,
// stopping) on standard error (or another stream), from the first moment of
// each phase. On a
// terminal one line rewrites itself a few times a second; otherwise (a pipe,
// a file) a line is added every few seconds. Host thread only.
#ifndef KOV_HOST_PROGRESS_H
#define KOV_HOST_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "KovHostTime.h"

class KovHostProgress {
public:
    // out: where the lines go (not owned); terminal: rewrite one line in
    // place instead of adding lines.
    KovHostProgress(FILE* out, bool terminal);
    ~KovHostProgress();  // ends a line left open
    KovHostProgress(const KovHostProgress&) = delete;
    KovHostProgress& operator=(const KovHostProgress&) = delete;

    // Starts a phase: its first Tick prints at once.
    void Begin();
    // Prints text(seconds since Begin) when due.
    template <typename F> void Tick(F&& text)
    {
        const int64_t now = KovHostNowUs();
        if (now >= m_next) {
            m_next = now + (m_terminal ? kTerminalEveryUs : kLineEveryUs);
            Show(text(static_cast<double>(now - m_phaseStart) / 1e6));
        }
    }
    // Ends the phase (on a terminal: ends the rewritten line).
    void End();

    // How often the line is shown.
    static constexpr int64_t kTerminalEveryUs = 250000;
    static constexpr int64_t kLineEveryUs = 5000000;

private:
    void Show(const std::string& line);

    FILE* const m_out;
    const bool m_terminal;
    int64_t m_phaseStart = 0;
    int64_t m_next = 0;
    size_t m_shownWidth = 0;  // length of the rewritten line on screen; 0: none open
};

#endif  // KOV_HOST_PROGRESS_H

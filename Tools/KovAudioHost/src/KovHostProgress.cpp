#include "KovHostProgress.h"

#include <cstdio>

KovHostProgress::KovHostProgress(FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}

KovHostProgress::~KovHostProgress()
{
    End();
}

void KovHostProgress::Begin()
{
    m_phaseStart = KovHostNowUs();
    m_next = m_phaseStart;
}

void KovHostProgress::Show(const std::string& line)
{
    if (m_terminal) {
        // Carriage return and blanks over a longer line before it: no escape
        // codes, which a Windows console shows as text.
        const int pad = m_shownWidth > line.size() ? static_cast<int>(m_shownWidth - line.size()) : 0;
        std::fprintf(m_out, "\r%s%*s", line.c_str(), pad, "");
        m_shownWidth = line.size() > 0 ? line.size() : 1;
    } else {
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    std::fflush(m_out);
}

void KovHostProgress::End()
{
    if (m_shownWidth > 0) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
    m_shownWidth = 0;
}

/*
 * Supplies the PCM for a speaker or microphone, either a sine tone computed on demand or a WAV
 * file read into memory in the requested format. Fill takes an absolute frame position and changes
 * nothing in the source, so callers at different positions can share one.
 */
#include "KovHostSource.h"

#include <cmath>
#include <cstdio>

#include "KovHostWav.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Neither case fails the read: the audio is used cut or clipped, and one file can give both
// warnings.
void AddReadWarnings(const std::string& path, const KovHostWavReadFacts& facts, std::vector<std::string>* warnings)
{
    char text[160];
    if (facts.cut) {
        std::snprintf(text, sizeof text, ": longer than %.0f s; only the first %.0f s are played",
                      kKovHostMaxWavSeconds, kKovHostMaxWavSeconds);
        warnings->push_back(path + text);
    }
    if (facts.clipped > 0) {
        std::snprintf(text, sizeof text, ": %llu sample(s) above full scale (peak %.2f times full scale) clipped",
                      static_cast<unsigned long long>(facts.clipped), facts.peak);
        warnings->push_back(path + text);
    }
}

}  // namespace

std::unique_ptr<KovHostSource> KovHostSource::Tone(int sampleRate, int channels, double leftHz, double rightHz,
                                                   double peak)
{
    std::unique_ptr<KovHostSource> s(new KovHostSource());
    s->m_rate = sampleRate;
    s->m_channels = channels;
    s->m_hz[0] = leftHz;
    s->m_hz[1] = rightHz;
    s->m_peak = peak;
    char text[96];
    if (channels == 1) {
        std::snprintf(text, sizeof text, "tone %.0f Hz", leftHz);
    } else {
        std::snprintf(text, sizeof text, "tone %.0f/%.0f Hz", leftHz, rightHz);
    }
    s->m_description = text;
    return s;
}

std::unique_ptr<KovHostSource> KovHostSource::File(const std::string& path, int sampleRate, int channels,
                                                   std::string* error, std::vector<std::string>* warnings)
{
    std::unique_ptr<KovHostSource> s(new KovHostSource());
    KovHostWavReadFacts facts;
    if (KovHostReadWav(path, sampleRate, channels, &s->m_pcm, error, &facts) != 0) {
        return nullptr;
    }
    if (warnings != nullptr) {
        AddReadWarnings(path, facts, warnings);
    }
    s->m_rate = sampleRate;
    s->m_channels = channels;
    s->m_description = path;
    return s;
}

void KovHostSource::Fill(uint64_t first, size_t frames, int16_t* out) const
{
    const size_t ch = static_cast<size_t>(m_channels);
    if (!m_pcm.empty()) {
        const uint64_t total = m_pcm.size() / ch;
        // The file repeats without end: with 1000 frames, position 2500 starts at frame 500, and
        // frame 999 is followed by frame 0.
        uint64_t pos = first % total;
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < ch; ++c) {
                out[i * ch + c] = m_pcm[pos * ch + c];
            }
            pos = pos + 1 == total ? 0 : pos + 1;
        }
        return;
    }
    // The peak is a fraction of full scale and must not exceed 1, or the samples no longer fit 16
    // bits.
    const double scale = m_peak * 32767.0;
    for (size_t i = 0; i < frames; ++i) {
        // Time comes from the absolute frame number, so the phase runs on smoothly from one chunk
        // to the next.
        const double t = static_cast<double>(first + i) / m_rate;
        // Tone sets two frequencies, so a tone is limited to one or two channels.
        for (size_t c = 0; c < ch; ++c) {
            out[i * ch + c] = static_cast<int16_t>(std::lround(scale * std::sin(kTwoPi * m_hz[c] * t)));
        }
    }
}

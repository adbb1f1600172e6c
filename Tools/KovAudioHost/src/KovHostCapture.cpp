/*
 * Sends a stream of interleaved 16-bit samples to a WAV writer and keeps its beginning in memory.
 * Open sets the format and the memory limit, Append feeds both places, and Close finishes the file
 * and records the first WAV problem.
 */
#include "KovHostCapture.h"

#include <algorithm>

int KovHostCapture::Open(const std::string& path, int sampleRate, int channels, size_t maxFrames, std::string* error)
{
    m_rate = sampleRate;
    m_channels = channels;
    m_total = 0;
    m_maxSamples = maxFrames * static_cast<size_t>(channels);
    m_kept.clear();
    m_kept.reserve(m_maxSamples);
    m_path = path;
    m_wavError.clear();
    if (path.empty()) {
        return 0;
    }
    if (m_wav.Open(path, sampleRate, channels, error) != 0) {
        m_wavError = *error;
        return -1;
    }
    return 0;
}

void KovHostCapture::Close()
{
    // Both values are read before m_wav.Close, so the messages do not depend on what closing
    // leaves behind.
    const bool wasOpen = m_wav.IsOpen();
    const uint64_t errors = m_wav.WriteErrors();
    if (m_wav.Close() != 0 && m_wavError.empty()) {
        m_wavError = m_path + ": cannot be finished";
    }
    if (wasOpen && errors > 0 && m_wavError.empty()) {
        m_wavError = m_path + ": " + std::to_string(errors) + " write(s) failed";
    }
}

void KovHostCapture::Append(const int16_t* samples, size_t frames)
{
    if (m_channels <= 0 || samples == nullptr || frames == 0) {
        return;
    }
    m_wav.Write(samples, frames);
    const size_t n = frames * static_cast<size_t>(m_channels);
    // With a limit of 200 samples and 120 kept, a stereo block of 60 frames finds room for 80 of
    // its 120 samples; m_total still grows by 60.
    const size_t room = m_maxSamples - m_kept.size();
    m_kept.insert(m_kept.end(), samples, samples + std::min(n, room));
    m_total += frames;
}

/*
 * Passes a stream on to a WAV writer while counting its frames, and keeps one reason why the file
 * is missing or incomplete.
 */
#include "KovHostCapture.h"

int KovHostCapture::Open(const std::string& path, int sampleRate, int channels, std::string* error)
{
    m_rate = sampleRate;
    m_channels = channels;
    m_total = 0;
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
    // Both values are taken before the writer closes. An earlier reason is not overwritten, so a
    // failed finish is reported ahead of failed writes.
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
    m_total += frames;
}

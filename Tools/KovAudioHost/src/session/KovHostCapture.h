// One received or recorded audio stream written to a WAV file as it comes
// (libsndfile writes incrementally; nothing of the stream is kept here).
// One thread at a time (the owner serialises).
#ifndef KOV_HOST_CAPTURE_H
#define KOV_HOST_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "KovHostWav.h"

class KovHostCapture {
public:
    // Opens the WAV when path is not empty. 0, or -1 with a reason (the
    // stream is then counted only).
    int Open(const std::string& path, int sampleRate, int channels, std::string* error);
    void Append(const int16_t* samples, size_t frames);
    void Close();

    bool IsOpen() const { return m_channels > 0; }
    int SampleRate() const { return m_rate; }
    int Channels() const { return m_channels; }
    uint64_t TotalFrames() const { return m_total; }
    const std::string& Path() const { return m_path; }
    // Why the WAV file is missing or incomplete; empty when it is whole (or
    // none was asked for).
    const std::string& WavError() const { return m_wavError; }

private:
    KovHostWavWriter m_wav;
    std::string m_path;
    std::string m_wavError;
    uint64_t m_total = 0;
    int m_rate = 0;
    int m_channels = 0;
};

#endif  // KOV_HOST_CAPTURE_H

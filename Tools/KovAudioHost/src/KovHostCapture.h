// One received or recorded audio stream: written to a WAV file as it comes,
// and its first maxFrames frames kept for the report's measures.
// One thread at a time (the owner serialises).
#ifndef KOV_HOST_CAPTURE_H
#define KOV_HOST_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KovHostWav.h"

class KovHostCapture {
public:
    // Reserves the analysis buffer once; opens the WAV when path is not empty.
    // 0, or -1 with a reason (the stream is then kept in memory only).
    int Open(const std::string& path, int sampleRate, int channels, size_t maxFrames, std::string* error);
    void Append(const int16_t* samples, size_t frames);
    void Close();

    bool IsOpen() const { return m_channels > 0; }
    int SampleRate() const { return m_rate; }
    int Channels() const { return m_channels; }
    uint64_t TotalFrames() const { return m_total; }
    // The kept frames (at most maxFrames), interleaved.
    const std::vector<int16_t>& Kept() const { return m_kept; }
    size_t KeptFrames() const { return m_channels > 0 ? m_kept.size() / static_cast<size_t>(m_channels) : 0; }
    const std::string& Path() const { return m_path; }
    // Why the WAV file is missing or incomplete; empty when it is whole (or
    // none was asked for).
    const std::string& WavError() const { return m_wavError; }

private:
    KovHostWavWriter m_wav;
    std::string m_path;
    std::string m_wavError;
    std::vector<int16_t> m_kept;  // capacity fixed by Open
    size_t m_maxSamples = 0;
    uint64_t m_total = 0;
    int m_rate = 0;
    int m_channels = 0;
};

#endif  // KOV_HOST_CAPTURE_H

// What a speaker plays or a client's microphone sends: a deterministic
// stream of 16-bit interleaved PCM addressed by frame index, so that the
// report can regenerate exactly what was sent at any position.
#ifndef KOV_HOST_SOURCE_H
#define KOV_HOST_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KovHostSource {
public:
    // A sine of leftHz on channel 0 and rightHz on channel 1 (mono: leftHz),
    // peak amplitude `peak` of full scale.
    static std::unique_ptr<KovHostSource> Tone(int sampleRate, int channels, double leftHz, double rightHz,
                                               double peak);
    // The samples of a file, repeated end to end. Null with *error when the
    // file cannot be read or converted to sampleRate and channels. warnings
    // (when not null) gets one line for a file cut at the longest length
    // taken and one for samples clipped at full scale.
    static std::unique_ptr<KovHostSource> File(const std::string& path, int sampleRate, int channels,
                                               std::string* error, std::vector<std::string>* warnings = nullptr);

    // Frames [first, first + frames) into out (frames * channels samples).
    // Const and thread-safe; allocates nothing.
    void Fill(uint64_t first, size_t frames, int16_t* out) const;

    int SampleRate() const { return m_rate; }
    int Channels() const { return m_channels; }
    const std::string& Description() const { return m_description; }

private:
    KovHostSource() = default;

    int m_rate = 0;
    int m_channels = 0;
    std::string m_description;
    // Tone when m_pcm is empty.
    double m_hz[2] = {0.0, 0.0};
    double m_peak = 0.0;
    std::vector<int16_t> m_pcm;  // file samples, interleaved
};

#endif  // KOV_HOST_SOURCE_H

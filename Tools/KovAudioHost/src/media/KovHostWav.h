// WAV files through libsndfile: a streaming 16-bit writer and a whole-file
// reader that converts to the format a stream needs.
#ifndef KOV_HOST_WAV_H
#define KOV_HOST_WAV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes 16-bit PCM WAV. One thread at a time.
class KovHostWavWriter {
public:
    KovHostWavWriter() = default;
    ~KovHostWavWriter();  // closes (and so finishes the header)
    KovHostWavWriter(const KovHostWavWriter&) = delete;
    KovHostWavWriter& operator=(const KovHostWavWriter&) = delete;

    // 0, or -1 with libsndfile's reason in *error.
    int Open(const std::string& path, int sampleRate, int channels, std::string* error);
    // Appends interleaved frames; a write error is counted, not fatal.
    void Write(const int16_t* samples, size_t frames);
    // Finishes the file. 0, or -1 when libsndfile reports an error.
    int Close();
    bool IsOpen() const { return m_file != nullptr; }
    uint64_t FramesWritten() const { return m_frames; }
    uint64_t WriteErrors() const { return m_errors; }

private:
    void* m_file = nullptr;  // SNDFILE*, owned
    uint64_t m_frames = 0;
    uint64_t m_errors = 0;
};

// The longest file --play and --mic take (longer files are cut).
constexpr double kKovHostMaxWavSeconds = 600.0;

// What reading a file changed about it, for a warning.
struct KovHostWavReadFacts {
    bool cut = false;      // the file is longer than kKovHostMaxWavSeconds; the rest was not read
    uint64_t clipped = 0;  // samples (of the part read) beyond full scale, clipped to it
    double peak = 0.0;     // largest magnitude read, 1.0 = full scale
};

// Reads a WAV (or any file libsndfile reads: FLAC, Ogg, 8..32-bit integer or
// 32/64-bit float samples) of 1 or 2 channels at 8..384 kHz, and converts it
// to interleaved 16-bit PCM at sampleRate and channels with the project's
// resampler. Float samples are scaled from [-1, 1] to full scale and clipped.
// 0, or -1 with a reason in *error; facts (when not null) says what was cut
// or clipped.
int KovHostReadWav(const std::string& path, int sampleRate, int channels, std::vector<int16_t>* out, std::string* error,
                   KovHostWavReadFacts* facts = nullptr);

#endif  // KOV_HOST_WAV_H

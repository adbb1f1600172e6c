// Magnitude spectrum of a stretch of 16-bit PCM, for the HTML report's plots.
// Pure function, no state.
#ifndef KOV_HOST_SPECTRUM_H
#define KOV_HOST_SPECTRUM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames one spectrum covers (a power of two).
constexpr size_t kKovHostSpectrumFrames = 4096;

// Level in dBFS of each of the kKovHostSpectrumFrames / 2 bins of channel
// `channel` of frames [0, kKovHostSpectrumFrames) of `samples` (interleaved,
// `channels` each), Hann-windowed, so that a full-scale sine reads about
// 0 dB in its bin; bin k is k * rate / kKovHostSpectrumFrames Hz. Empty when
// fewer frames are given. Floors at -160 dB.
std::vector<float> KovHostSpectrumDb(const int16_t* samples, size_t frames, int channels, int channel);

#endif  // KOV_HOST_SPECTRUM_H

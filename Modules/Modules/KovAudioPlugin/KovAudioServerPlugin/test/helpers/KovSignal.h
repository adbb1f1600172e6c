// Test signals and their comparison.
#ifndef KOV_SIGNAL_H
#define KOV_SIGNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Interleaved 16-bit sine: `frames` frames starting at frame `first`.
std::vector<int16_t> KovSine(int rate, int channels, double hz, double amplitude, int frames, int first = 0);
std::vector<char> KovAsBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> KovAsSamples(const std::vector<char>& bytes);
std::vector<int16_t> KovAsSamples(const unsigned char* bytes, size_t n);
// Signal-to-noise ratio in dB of `signal` against `reference` at the best lag
// in [0, maxLag] samples (signal[i + lag] ~ reference[i]), over `count`
// samples of the reference starting at `from`.
double KovBestSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& signal, size_t from,
                    size_t count, size_t maxLag);

#endif  // KOV_SIGNAL_H

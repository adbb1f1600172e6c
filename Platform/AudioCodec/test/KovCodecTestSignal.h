// Test signals and measurements shared by the codec tests.
#ifndef KOV_CODEC_TEST_SIGNAL_H
#define KOV_CODEC_TEST_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kovtest {

constexpr double kPi = 3.14159265358979323846;

// Interleaved s16 sine, the same value on every channel, continuous across
// calls through `firstSample`.
inline std::vector<int16_t> Sine(int rate, int channels, double hz, double amplitude, long firstSample, int samples)
{
    std::vector<int16_t> pcm(static_cast<size_t>(samples) * channels);
    for (int i = 0; i < samples; ++i) {
        const double v = amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(firstSample + i) / rate);
        for (int c = 0; c < channels; ++c) {
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(v));
        }
    }
    return pcm;
}

// Signal-to-noise ratio in dB of `got` against `want`, both interleaved,
// comparing got[(n + lag) * ch] with want[n * ch] for n in [from, to).
inline double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int channels, long lag,
                    long from, long to)
{
    double signal = 0.0;
    double noise = 0.0;
    for (long n = from; n < to; ++n) {
        for (int c = 0; c < channels; ++c) {
            const double w = want[static_cast<size_t>(n * channels + c)];
            const double g = got[static_cast<size_t>((n + lag) * channels + c)];
            signal += w * w;
            noise += (g - w) * (g - w);
        }
    }
    if (noise <= 0.0) {
        return 200.0;
    }
    return 10.0 * std::log10(signal / noise);
}

// Root mean square of interleaved samples [from, to) (sample frames).
inline double Rms(const std::vector<int16_t>& pcm, int channels, long from, long to)
{
    double sum = 0.0;
    for (long i = from * channels; i < to * channels; ++i) {
        sum += static_cast<double>(pcm[static_cast<size_t>(i)]) * pcm[static_cast<size_t>(i)];
    }
    return to > from ? std::sqrt(sum / static_cast<double>((to - from) * channels)) : 0.0;
}

inline const char* Bytes(const std::vector<int16_t>& pcm)
{
    return reinterpret_cast<const char*>(pcm.data());
}

inline int ByteLen(const std::vector<int16_t>& pcm)
{
    return static_cast<int>(pcm.size() * sizeof(int16_t));
}

// An output buffer followed by a guard region that no call may touch.
class GuardedBuffer {
public:
    static constexpr unsigned char kFill = 0xA5;
    static constexpr size_t kGuard = 256;

    explicit GuardedBuffer(size_t capacity) : m_capacity(capacity), m_bytes(capacity + kGuard, kFill) {}
    char* Data() { return reinterpret_cast<char*>(m_bytes.data()); }
    size_t Capacity() const { return m_capacity; }
    bool GuardIntact() const
    {
        for (size_t i = m_capacity; i < m_bytes.size(); ++i) {
            if (m_bytes[i] != kFill) {
                return false;
            }
        }
        return true;
    }
    bool Untouched() const
    {
        for (unsigned char b : m_bytes) {
            if (b != kFill) {
                return false;
            }
        }
        return true;
    }

private:
    size_t m_capacity;
    std::vector<unsigned char> m_bytes;
};

}  // namespace kovtest

#endif  // KOV_CODEC_TEST_SIGNAL_H

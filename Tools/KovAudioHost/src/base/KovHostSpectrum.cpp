/*
 * Computes a windowed magnitude spectrum of one channel: the samples are scaled to [-1, 1),
 * weighted and transformed in place by Fft, then turned into decibels.
 */
#include "KovHostSpectrum.h"

#include <cmath>
#include <complex>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;

// In-place iterative radix-2 FFT; n is a power of two.
void Fft(std::vector<std::complex<double>>* data)
{
    std::vector<std::complex<double>>& a = *data;
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, with j counting up from the top bit: for n = 8, i =
    // 1 gives j = 4 and i = 3 gives j = 6. Swapping only when i < j keeps a pair from being
    // swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points, relying on
    // the order set up above.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

}  // namespace

std::vector<float> KovHostSpectrumDb(const int16_t* samples, size_t frames, int channels, int channel)
{
    std::vector<float> out;
    const size_t n = kKovHostSpectrumFrames;
    if (samples == nullptr || channels < 1 || channel < 0 || channel >= channels || frames < n) {
        return out;
    }
    std::vector<std::complex<double>> a(n);
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += w;
        a[i] = w * samples[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)] / 32768.0;
    }
    Fft(&a);
    out.resize(n / 2);
    // Real input mirrors its lower bins in the upper half, so half are enough. The window sums to
    // 2047.5, so a full-scale sine centred on a bin gives about 1023.75 there, an amplitude of 1
    // and 0 dB.
    for (size_t k = 0; k < n / 2; ++k) {
        // A sine of amplitude A shows |X| = A * windowSum / 2 in its bin.
        const double amplitude = 2.0 * std::abs(a[k]) / windowSum;
        // 1e-8 is exactly -160 dB, so the floor joins the curve without a step and keeps zero away
        // from the logarithm.
        out[k] = static_cast<float>(amplitude > 1e-8 ? 20.0 * std::log10(amplitude) : -160.0);
    }
    return out;
}

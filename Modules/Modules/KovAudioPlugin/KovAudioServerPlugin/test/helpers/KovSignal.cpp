/*
 * Makes sine test signals, converts them between samples and raw bytes, and measures how closely a
 * processed signal follows its reference. The conversions copy bytes as they lie in memory, so
 * samples keep the machine's byte order. The comparison tries a range of delays, because a codec
 * or converter may shift the signal.
 */
#include "KovSignal.h"

#include <cmath>
#include <cstring>
#include <limits>

std::vector<int16_t> KovSine(int rate, int channels, double hz, double amplitude, int frames, int first)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    const double w = 2.0 * 3.14159265358979323846 * hz / rate;
    for (int i = 0; i < frames; ++i) {
        // The phase depends on first + i, so a block made with first = 960 continues seamlessly
        // from 960 frames made with first = 0.
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(w * (first + i))));
        for (int c = 0; c < channels; ++c) {
            out[static_cast<size_t>(i) * channels + c] = v;
        }
    }
    return out;
}

std::vector<char> KovAsBytes(const std::vector<int16_t>& samples)
{
    std::vector<char> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

std::vector<int16_t> KovAsSamples(const unsigned char* bytes, size_t n)
{
    // An odd last byte is dropped: n = 5 gives 2 samples, and 4 bytes are copied.
    std::vector<int16_t> out(n / 2);
    std::memcpy(out.data(), bytes, out.size() * 2);
    return out;
}

std::vector<int16_t> KovAsSamples(const std::vector<char>& bytes)
{
    return KovAsSamples(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

double KovBestSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& signal, size_t from,
                    size_t count, size_t maxLag)
{
    double best = -std::numeric_limits<double>::infinity();
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        // Larger lags need even more signal, so the search ends here; if lag 0 already fails, the
        // result is minus infinity.
        if (from + count > reference.size() || from + lag + count > signal.size()) {
            break;
        }
        double power = 0;
        double noise = 0;
        for (size_t i = from; i < from + count; ++i) {
            const double r = reference[i];
            const double d = signal[i + lag] - r;
            power += r * r;
            noise += d * d;
        }
        // An exact match has no noise to divide by and counts as infinite; a power 1000 times the
        // noise gives 30 dB.
        const double snr = noise == 0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(power / noise);
        if (snr > best) {
            best = snr;
        }
    }
    return best;
}

/*
 * Compares two signals in the time domain and reduces sample or value lists to single figures. The
 * SNR takes two passes: a search for the best lag over a short central window, then the error at
 * that lag over the whole overlap. LagError serves both passes, and Overlap sets the range of the
 * second.
 */
#include "KovHostAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Squared error of test shifted by lag against ref over frames [from, to).
double LagError(const int16_t* ref, const int16_t* test, int channels, long lag, size_t from, size_t to)
{
    double err = 0.0;
    for (size_t i = from; i < to; ++i) {
        const int16_t* r = ref + i * channels;
        // There is no bounds check here: the caller must pass a range in which i + lag is a frame
        // of test.
        const int16_t* t = test + (static_cast<long>(i) + lag) * channels;
        for (int c = 0; c < channels; ++c) {
            const double d = static_cast<double>(t[c]) - r[c];
            err += d * d;
        }
    }
    return err;
}

// Frames i of ref for which test[i + lag] exists: [lo, hi).
void Overlap(size_t refFrames, size_t testFrames, long lag, size_t* lo, size_t* hi)
{
    // With 1000 frames on both sides, lag -5 gives [5, 1000) and lag 5 gives [0, 995).
    const long first = std::max(0L, -lag);
    const long last = std::min(static_cast<long>(refFrames), static_cast<long>(testFrames) - lag);
    *lo = static_cast<size_t>(first);
    *hi = last > first ? static_cast<size_t>(last) : *lo;
}

}  // namespace

KovHostSnrResult KovHostMeasureSnr(const int16_t* ref, size_t refFrames, const int16_t* test, size_t testFrames,
                                   int channels, int maxLag, size_t windowFrames)
{
    KovHostSnrResult result;
    if (ref == nullptr || test == nullptr || channels < 1 || maxLag < 0) {
        return result;
    }
    const size_t common = std::min(refFrames, testFrames);
    // Leaves at least 17 frames for the search once maxLag is cut from both ends; with maxLag 480,
    // 977 common frames are the minimum.
    if (common <= 2 * static_cast<size_t>(maxLag) + 16) {
        return result;
    }
    // Window inside the range every lag can reach, away from start-up transients.
    const size_t lo = static_cast<size_t>(maxLag);
    const size_t hi = common - static_cast<size_t>(maxLag);
    const size_t span = std::min(windowFrames, hi - lo);
    // Centres the window: 48000 common frames, maxLag 480 and a 12000 frame window give lo 480, hi
    // 47520 and from 18000.
    const size_t from = lo + (hi - lo - span) / 2;
    double best = std::numeric_limits<double>::infinity();
    long bestLag = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const double err = LagError(ref, test, channels, lag, from, from + span);
        // On equal errors the lag nearer zero wins, so a window that is silent in both signals
        // yields lag 0 instead of -maxLag.
        if (err < best || (err == best && std::labs(lag) < std::labs(bestLag))) {
            best = err;
            bestLag = lag;
        }
    }
    size_t first = 0;
    size_t last = 0;
    Overlap(refFrames, testFrames, bestLag, &first, &last);
    double signal = 0.0;
    for (size_t i = first * channels; i < last * channels; ++i) {
        signal += static_cast<double>(ref[i]) * ref[i];
    }
    // A reference silent over the overlap has no ratio to report, so the result stays invalid.
    if (signal <= 0.0) {
        return result;
    }
    const double noise = LagError(ref, test, channels, bestLag, first, last);
    result.valid = true;
    result.lagFrames = static_cast<int>(bestLag);
    result.comparedFrames = last - first;
    result.exact = noise == 0.0;
    // Zero noise would divide by zero; the 0.0 stored instead is no measurement, so exact must be
    // checked first.
    result.snrDb = result.exact ? 0.0 : 10.0 * std::log10(signal / noise);
    return result;
}

double KovHostRmsDbfs(const int16_t* samples, size_t count)
{
    if (samples == nullptr || count == 0) {
        return -200.0;
    }
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    if (sum <= 0.0) {
        return -200.0;
    }
    // Full scale is 32768, so a constant 16384 gives a mean square of 0.25, about -6.02 dBFS.
    return 10.0 * std::log10(sum / static_cast<double>(count) / (32768.0 * 32768.0));
}

double KovHostPercentile(std::vector<double>* values, double p)
{
    if (values == nullptr || values->empty()) {
        return 0.0;
    }
    std::sort(values->begin(), values->end());
    // For ten values, p 95 gives ceil(9.5) = 10 and so index 9; p 0 gives rank 0, which maps to
    // index 0.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values->size()));
    size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    index = std::min(index, values->size() - 1);
    return (*values)[index];
}

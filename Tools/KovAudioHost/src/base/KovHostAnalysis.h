// Signal measures of the report: SNR with delay compensation, levels and
// percentiles. Pure functions, no state.
#ifndef KOV_HOST_ANALYSIS_H
#define KOV_HOST_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct KovHostSnrResult {
    bool valid = false;  // both signals long enough and the reference not silent
    bool exact = false;  // bit-exact at the chosen lag (infinite SNR)
    double snrDb = 0.0;  // meaningful when valid and not exact
    int lagFrames = 0;   // test[i + lag] matches ref[i]
    size_t comparedFrames = 0;
};

// SNR of `test` against `ref` (interleaved 16-bit, `channels` each). The lag
// in [-maxLag, maxLag] frames with the least squared error over a window of at
// most windowFrames frames is taken (codec and resampler delays); the SNR is
// then computed over every frame the two overlap at that lag.
KovHostSnrResult KovHostMeasureSnr(const int16_t* ref, size_t refFrames, const int16_t* test, size_t testFrames,
                                   int channels, int maxLag, size_t windowFrames);

// RMS level in dBFS of `samples` 16-bit samples; -200 for silence or none.
double KovHostRmsDbfs(const int16_t* samples, size_t count);

// Nearest-rank percentile (p in 0..100) of `values`, which it sorts. 0 when empty.
double KovHostPercentile(std::vector<double>* values, double p);

#endif  // KOV_HOST_ANALYSIS_H

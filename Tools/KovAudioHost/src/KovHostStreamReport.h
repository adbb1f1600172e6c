// The measures of one audio stream against what was sent into it.
#ifndef KOV_HOST_STREAM_REPORT_H
#define KOV_HOST_STREAM_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "KovHostAnalysis.h"
#include "KovHostCapture.h"

struct KovHostStreamReport {
    bool present = false;  // any audio arrived
    int sampleRate = 0;
    int channels = 0;
    uint64_t frames = 0;  // all frames received
    double seconds = 0.0;
    double analysedSeconds = 0.0;  // the part the measures cover
    double rmsDbfs = -200.0;
    bool sound = false;  // loud enough and long enough to count as sound
    KovHostSnrResult snr;
    std::string wav;
    std::string wavError;  // the WAV file is missing or incomplete: why

    // For the HTML report, when the SNR could be measured: 20 ms of channel 0
    // from the middle of the compared stretch, what went in (ref) and what
    // came out at the measured lag (test), and the spectra of both there.
    std::vector<int16_t> excerptRef;
    std::vector<int16_t> excerptTest;
    std::vector<float> spectrumRefDb;  // KovHostSpectrumDb bins
    std::vector<float> spectrumTestDb;
};

// A stream carries sound when it is at least 100 ms long and above this level.
constexpr double kKovHostSoundDbfs = -50.0;

// Measures `heard` against `ref` (same format, frames in the order sent).
// The lag search covers +-10 ms (codec and resampler delays).
KovHostStreamReport KovHostAnalyseStream(const KovHostCapture& heard, const std::vector<int16_t>& ref);

#endif  // KOV_HOST_STREAM_REPORT_H

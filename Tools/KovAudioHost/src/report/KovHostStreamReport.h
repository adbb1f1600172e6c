// The measures of one audio stream: how it compares with the simulator's
// reference of it (the verdict) and with the original sound (information).
#ifndef KOV_HOST_STREAM_REPORT_H
#define KOV_HOST_STREAM_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "KovHostAnalysis.h"
#include "KovHostCapture.h"
#include "KovHostStreamCompare.h"

// What arrived against what must have arrived.
struct KovHostReferenceCheck {
    bool built = false;             // a reference was made for this stream
    bool skipped = false;           // none was to be made: the run compares only some sessions
    uint64_t packets = 0;           // received packets taken against their reference packet
    uint64_t packetsDiffering = 0;  // not byte-equal to it
    int64_t firstDifferingPacket = -1;
    uint64_t undecodable = 0;      // received packets that did not decode
    uint64_t referenceErrors = 0;  // chunks the reference could not encode or decode
    uint64_t comparedFrames = 0;
    uint64_t differingFrames = 0;
    int64_t firstDifferingFrame = -1;
    int maxAbsDifference = 0;
    uint64_t extraFrames = 0;      // arrived with nothing to take them against
    uint64_t unmatchedFrames = 0;  // due but never arrived
    uint64_t overflowFrames = 0;   // not compared: the receiving side fell behind
    // Bit-exact, whole and in order.
    bool Matches() const
    {
        return built && packetsDiffering == 0 && undecodable == 0 && referenceErrors == 0 && differingFrames == 0 &&
               extraFrames == 0 && unmatchedFrames == 0 && overflowFrames == 0;
    }
};

struct KovHostStreamReport {
    bool present = false;  // any audio arrived
    int sampleRate = 0;
    int channels = 0;
    uint64_t frames = 0;  // all frames received
    double seconds = 0.0;
    double analysedSeconds = 0.0;  // the part compared with the reference
    double rmsDbfs = -200.0;
    bool sound = false;  // loud enough and long enough to count as sound
    // Against the original, delayed by the codec's look-ahead (lagFrames):
    // what the codec does to the sound, never the bar.
    KovHostSnrResult snr;
    KovHostReferenceCheck reference;
    std::string wav;
    std::string wavError;  // the WAV file is missing or incomplete: why

    // For the HTML report: 20 ms of channel 0, what went in (ref: the
    // original, or the reference when there is none) and what came out,
    // aligned, and the spectra of both, from the compare's window.
    std::vector<int16_t> excerptRef;
    std::vector<int16_t> excerptTest;
    std::vector<float> spectrumRefDb;  // KovHostSpectrumDb bins
    std::vector<float> spectrumTestDb;
};

// A stream carries sound when it is at least 100 ms long and above this level.
constexpr double kKovHostSoundDbfs = -50.0;

// The report of a stream written through `capture` and compared by `compare`.
KovHostStreamReport KovHostStreamReportOf(const KovHostCapture& capture, const KovHostCompareResult& compare);

#endif  // KOV_HOST_STREAM_REPORT_H

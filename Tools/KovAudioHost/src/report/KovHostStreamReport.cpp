/*
 * Builds the report of one stream from its capture and the finished compare. KovHostStreamReportOf
 * copies the reference counts, derives duration, level and SNR from frame counts and summed
 * energies, and lets FillExcerpts cut the drawing data from the compare's window. A stream without
 * audio leaves early with its counts but no measures.
 */
#include "KovHostStreamReport.h"

#include <algorithm>
#include <cmath>

#include "KovHostSpectrum.h"

namespace {

void FillExcerpts(const KovHostCompareResult& c, KovHostStreamReport* r)
{
    const size_t ch = static_cast<size_t>(c.channels);
    const size_t frames = ch > 0 ? c.windowTest.size() / ch : 0;
    // 20 ms from the middle of the window: at 48000 Hz with 4800 frames, 960 frames from frame
    // 1920. A shorter window is taken whole, from 0.
    const size_t excerpt = std::min(frames, static_cast<size_t>(c.rate / 50));
    const size_t from = (frames - excerpt) / 2;
    // No original window: a stream measured without a reference; only what was heard is drawn.
    const bool original = c.windowOriginal.size() == c.windowTest.size();
    for (size_t i = 0; i < excerpt; ++i) {
        if (original) {
            r->excerptRef.push_back(c.windowOriginal[(from + i) * ch]);
        }
        r->excerptTest.push_back(c.windowTest[(from + i) * ch]);
    }
    // With too few frames the spectra stay empty.
    if (frames >= kKovHostSpectrumFrames) {
        if (original) {
            r->spectrumRefDb = KovHostSpectrumDb(c.windowOriginal.data(), kKovHostSpectrumFrames, c.channels, 0);
        }
        r->spectrumTestDb = KovHostSpectrumDb(c.windowTest.data(), kKovHostSpectrumFrames, c.channels, 0);
    }
}

}  // namespace

KovHostStreamReport KovHostStreamReportOf(const KovHostCapture& capture, const KovHostCompareResult& c)
{
    KovHostStreamReport r;
    r.sampleRate = capture.SampleRate();
    r.channels = capture.Channels();
    r.frames = capture.TotalFrames();
    r.wav = capture.Path();
    r.wavError = capture.WavError();
    r.present = r.frames > 0 && r.sampleRate > 0;
    // Filled before the early return, so a stream that never arrived still reports its unmatched
    // frames. built stays false here, so Matches() fails until it is set.
    KovHostReferenceCheck& ref = r.reference;
    ref.comparedFrames = c.comparedFrames;
    ref.differingFrames = c.differingFrames;
    ref.firstDifferingFrame = c.firstDifferingFrame;
    ref.maxAbsDifference = c.maxAbsDifference;
    ref.extraFrames = c.extraFrames;
    ref.unmatchedFrames = c.unmatchedFrames;
    ref.overflowFrames = c.overflowFrames;
    if (!r.present) {
        return r;
    }
    r.seconds = static_cast<double>(r.frames) / r.sampleRate;
    r.analysedSeconds = static_cast<double>(c.comparedFrames) / r.sampleRate;
    const double samples = static_cast<double>(c.testFrames) * std::max(1, c.channels);
    // Mean square against 16-bit full scale: an RMS of 1024 gives 10*log10(1/1024), about -30.1.
    // The fixed -200 avoids the log of zero.
    r.rmsDbfs =
        c.testEnergy > 0.0 && samples > 0.0 ? 10.0 * std::log10(c.testEnergy / samples / (32768.0 * 32768.0)) : -200.0;
    r.sound = r.frames >= static_cast<uint64_t>(r.sampleRate / 10) && r.rmsDbfs > kKovHostSoundDbfs;
    r.snr.lagFrames = c.lagFrames;
    r.snr.comparedFrames = static_cast<size_t>(c.snrFrames);
    // A silent original has no signal energy and so no SNR. Zero noise is marked exact instead of
    // being divided by; a signal energy 1000 times the noise gives 30 dB.
    r.snr.valid = c.haveOriginal && c.snrFrames > 0 && c.signalEnergy > 0.0;
    r.snr.exact = r.snr.valid && c.noiseEnergy == 0.0;
    if (r.snr.valid && !r.snr.exact) {
        r.snr.snrDb = 10.0 * std::log10(c.signalEnergy / c.noiseEnergy);
    }
    FillExcerpts(c, &r);
    return r;
}

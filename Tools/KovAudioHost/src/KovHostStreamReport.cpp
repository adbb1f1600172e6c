/*
 * Measures a captured stream against the samples sent and fills the report in stages: format and
 * counts, level, SNR, then excerpt and spectra. Two early returns end it, for a stream without
 * audio and for an SNR that could not be measured, and the later fields then keep their defaults.
 * The lag found by the SNR stage aligns what follows it.
 */
#include "KovHostStreamReport.h"

#include <algorithm>

#include "KovHostSpectrum.h"

KovHostStreamReport KovHostAnalyseStream(const KovHostCapture& heard, const std::vector<int16_t>& ref)
{
    KovHostStreamReport r;
    r.sampleRate = heard.SampleRate();
    r.channels = heard.Channels();
    r.frames = heard.TotalFrames();
    r.wav = heard.Path();
    r.wavError = heard.WavError();
    r.present = r.frames > 0 && r.sampleRate > 0;
    if (!r.present) {
        return r;
    }
    const std::vector<int16_t>& kept = heard.Kept();
    const size_t keptFrames = heard.KeptFrames();
    r.seconds = static_cast<double>(r.frames) / r.sampleRate;
    r.analysedSeconds = static_cast<double>(keptFrames) / r.sampleRate;
    r.rmsDbfs = KovHostRmsDbfs(kept.data(), kept.size());
    // Both tests use the kept frames, not the total received; at 48000 Hz at least 4800 kept
    // frames are needed.
    r.sound = keptFrames >= static_cast<size_t>(r.sampleRate / 10) && r.rmsDbfs > kKovHostSoundDbfs;
    const size_t refFrames = ref.size() / static_cast<size_t>(r.channels);
    r.snr = KovHostMeasureSnr(ref.data(), refFrames, kept.data(), keptFrames, r.channels, r.sampleRate / 100,
                              static_cast<size_t>(r.sampleRate / 4));
    if (!r.snr.valid || r.snr.comparedFrames == 0) {
        return r;
    }
    // The compared stretch is ref frames [first, first + compared) against
    // test frames shifted by the lag.
    const long lag = r.snr.lagFrames;
    // At lag -5, ref frames 0 to 4 have no test partner, so the stretch starts at ref frame 5.
    const size_t first = lag < 0 ? static_cast<size_t>(-lag) : 0;
    const size_t compared = r.snr.comparedFrames;
    const size_t ch = static_cast<size_t>(r.channels);
    const size_t excerpt = std::min(compared, static_cast<size_t>(r.sampleRate / 50));
    const size_t mid = first + (compared - excerpt) / 2;
    for (size_t i = 0; i < excerpt; ++i) {
        r.excerptRef.push_back(ref[(mid + i) * ch]);
        // The sum is done signed because the lag may be negative, and is turned into an index
        // afterwards.
        r.excerptTest.push_back(kept[(static_cast<size_t>(static_cast<long>(mid + i) + lag)) * ch]);
    }
    // A shorter stretch leaves both spectra empty, since a full block is read from each signal.
    if (compared >= kKovHostSpectrumFrames) {
        const size_t from = first + (compared - kKovHostSpectrumFrames) / 2;
        r.spectrumRefDb = KovHostSpectrumDb(ref.data() + from * ch, kKovHostSpectrumFrames, r.channels, 0);
        r.spectrumTestDb = KovHostSpectrumDb(kept.data() + (static_cast<size_t>(static_cast<long>(from) + lag)) * ch,
                                             kKovHostSpectrumFrames, r.channels, 0);
    }
    return r;
}

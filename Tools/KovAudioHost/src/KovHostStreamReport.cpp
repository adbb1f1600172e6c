#include "KovHostStreamReport.h"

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
    r.sound = keptFrames >= static_cast<size_t>(r.sampleRate / 10) && r.rmsDbfs > kKovHostSoundDbfs;
    const size_t refFrames = ref.size() / static_cast<size_t>(r.channels);
    r.snr = KovHostMeasureSnr(ref.data(), refFrames, kept.data(), keptFrames, r.channels, r.sampleRate / 100,
                              static_cast<size_t>(r.sampleRate / 4));
    return r;
}

// One streaming converter: channel mapping plus a speexdsp resampler.
#ifndef KOV_RESAMPLER_H
#define KOV_RESAMPLER_H

#include <speex/speex_resampler.h>

#include <cstdint>
#include <vector>

#include "KovAudioResample.h"

// Used by one thread at a time. Every buffer is allocated by Init; Convert
// allocates nothing.
class KovResampler {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kMaxRate = 384000;
    // Longest input one Convert call accepts, in milliseconds of source audio.
    static constexpr int kMaxCallMs = 120;
    static constexpr int kQuality = 5;

    KovResampler() = default;
    KovResampler(const KovResampler&) = delete;
    KovResampler& operator=(const KovResampler&) = delete;
    ~KovResampler();

    // 0 on success. Channels: equal counts (1 to 8), 2 to 1 or 1 to 2;
    // rates 1 to 384000 Hz.
    int Init(const ResampleParam& p);

    // Converts inLen bytes (whole source frames, at most 120 ms). The output
    // of every call is exactly ceil(total_in * out / in) frames minus what
    // earlier calls produced, so a chunk whose duration is a whole number of
    // output frames (20 ms at 48 or 16 kHz) yields exactly that many: the
    // filter's delay shows as leading zeros, never as short early chunks.
    // Output that would not fit *outLen fails before anything is converted.
    int Convert(const char* in, int inLen, char* out, int* outLen);

private:
    int CheckInput(const char* in, int inLen, int* inFrames) const;
    int OutputFrames(int inFrames) const;
    void LoadInput(const char* in, int frames);
    int Resample(int inFrames, int outFrames);
    void StoreOutput(char* out, int frames) const;

    SpeexResamplerState* m_speex = nullptr;  // null when the rates are equal: no filtering
    std::vector<int16_t> m_in;               // source after down-mixing, m_workChannels interleaved
    std::vector<int16_t> m_out;              // filter output, m_workChannels interleaved
    int m_inChannels = 0;
    int m_outChannels = 0;
    int m_workChannels = 0;  // channels the filter runs with
    int64_t m_inRate = 0;    // reduced by the common divisor of the two rates
    int64_t m_outRate = 0;
    int64_t m_phase = 0;  // source frames consumed so far, modulo m_inRate
    int m_maxInFrames = 0;
};

#endif  // KOV_RESAMPLER_H

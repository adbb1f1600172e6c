// Formats the Opus codec objects accept.
#ifndef KOV_OPUS_PARAMS_H
#define KOV_OPUS_PARAMS_H

// The only sample format Opus accepts here: signed 16-bit little-endian interleaved.
constexpr int kKovOpusSampleFmt = 1;
constexpr int kKovOpusMaxChannels = 2;
// Longest audio one packet carries, in milliseconds.
constexpr int kKovOpusMaxPacketMs = 120;

// True for 8000, 12000, 16000, 24000 and 48000 Hz.
bool KovOpusRateSupported(int sampleRate);

// True for a supported format, 1 or 2 channels and a supported rate.
bool KovOpusFormatSupported(int sampleFmt, int channels, int sampleRate);

// Samples per channel in 120 ms at sampleRate (a supported rate).
int KovOpusMaxPacketSamples(int sampleRate);

// True when `samples` per channel is one Opus frame duration at sampleRate:
// 2.5, 5, 10, 20, 40 or 60 ms.
bool KovOpusFrameSizeSupported(int sampleRate, int samples);

#endif  // KOV_OPUS_PARAMS_H

#include "KovOpusParams.h"

bool KovOpusRateSupported(int sampleRate)
{
    switch (sampleRate) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000:
        return true;
    default:
        return false;
    }
}

bool KovOpusFormatSupported(int sampleFmt, int channels, int sampleRate)
{
    return sampleFmt == kKovOpusSampleFmt && channels >= 1 && channels <= kKovOpusMaxChannels &&
           KovOpusRateSupported(sampleRate);
}

int KovOpusMaxPacketSamples(int sampleRate)
{
    return sampleRate / 1000 * kKovOpusMaxPacketMs;
}

bool KovOpusFrameSizeSupported(int sampleRate, int samples)
{
    if (!KovOpusRateSupported(sampleRate) || samples <= 0) {
        return false;
    }
    // Every supported rate is a multiple of 400, so 2.5 ms is a whole number of samples.
    const int unit = sampleRate / 400;
    if (samples % unit != 0) {
        return false;
    }
    switch (samples / unit) {
    case 1:   // 2.5 ms
    case 2:   // 5 ms
    case 4:   // 10 ms
    case 8:   // 20 ms
    case 16:  // 40 ms
    case 24:  // 60 ms
        return true;
    default:
        return false;
    }
}

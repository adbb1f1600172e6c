// The 40-byte audio configuration record. Its layout is an interface: the
// device library fills it through a pointer and the workers copy it whole.
#ifndef AUDIO_SVR_CFG_INFO_H
#define AUDIO_SVR_CFG_INFO_H

#include <cstddef>
#include <cstdint>

struct AudioSvrCfgInfo {
    int32_t audioEn;         // audio redirection switch; nonzero = on
    int32_t playEn;          // playback switch
    int32_t playCodec;       // playback encoder codec number
    int32_t playSamples;     // playback rate, Hz
    int32_t playSamTimes;    // playback packet duration, ms
    int8_t playFormat;       // playback sample format number
    int8_t playChannels;     // playback channel count
    int8_t recordFormat;     // recording sample format number
    int8_t recordChannels;   // recording channel count
    int32_t recordCodec;     // recording decoder codec number
    int32_t recordSamples;   // recording rate, Hz
    int32_t recordSamTimes;  // recording packet duration, ms
    int32_t recordEn;        // recording switch
};

static_assert(sizeof(AudioSvrCfgInfo) == 40, "AudioSvrCfgInfo is 40 bytes");
static_assert(offsetof(AudioSvrCfgInfo, audioEn) == 0, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, playEn) == 4, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, playCodec) == 8, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, playSamples) == 12, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, playSamTimes) == 16, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, playFormat) == 20, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, playChannels) == 21, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, recordFormat) == 22, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, recordChannels) == 23, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, recordCodec) == 24, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, recordSamples) == 28, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, recordSamTimes) == 32, "AudioSvrCfgInfo layout");
static_assert(offsetof(AudioSvrCfgInfo, recordEn) == 36, "AudioSvrCfgInfo layout");

// The built-in defaults: 48 kHz stereo 16-bit, 20 ms packets, codec 1, all switches on.
constexpr AudioSvrCfgInfo kAudioSvrCfgDefaults = {1, 1, 1, 48000, 20, 1, 2, 1, 2, 1, 48000, 20, 1};

// Byte sizes of the PCM a record describes, for the plug-in and the device
// library alike. Every value of a record is taken as it arrives, unchecked.

// Bytes per sample of a sample format number; -1 for every number but 0, 1, 2.
inline int KovAudioSvrBytesPerSample(int sampleFormat)
{
    switch (sampleFormat) {
    case 0:
        return 1;
    case 1:
    case 2:
        return 2;
    default:
        return -1;
    }
}

// Signed 32-bit product that wraps like the hardware instead of overflowing.
inline int32_t KovAudioSvrMul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Samples per packet: duration (ms) x rate / 1000 in wrapping 32-bit
// arithmetic, truncated toward zero.
inline int32_t KovAudioSvrSamplesPerPacket(int32_t durationMs, int32_t rate)
{
    return KovAudioSvrMul32(durationMs, rate) / 1000;
}

// Bytes of one PCM frame, or 0 for a format or channel count that has none.
inline unsigned KovAudioSvrFrameBytes(int sampleFormat, int channels)
{
    const int bytes = KovAudioSvrBytesPerSample(sampleFormat);
    return bytes > 0 && channels > 0 ? static_cast<unsigned>(bytes * channels) : 0;
}

// Bytes of one play packet: bytes per sample x channels x ms x rate / 1000 in
// wrapping 32-bit arithmetic (what the plug-in's play thread reads from its ring).
inline int32_t KovAudioSvrPlayPacketBytes32(const AudioSvrCfgInfo& c)
{
    int32_t length = KovAudioSvrMul32(KovAudioSvrBytesPerSample(c.playFormat), c.playChannels);
    length = KovAudioSvrMul32(length, c.playSamTimes);
    return KovAudioSvrMul32(length, c.playSamples) / 1000;
}

// The same exactly, in 64 bits, or 0 when the record describes no packet (an
// unknown format, or a count that is not positive).
inline int64_t KovAudioSvrPlayPacketBytesExact(const AudioSvrCfgInfo& c)
{
    const int64_t bps = KovAudioSvrBytesPerSample(c.playFormat);
    if (bps <= 0 || c.playChannels <= 0 || c.playSamTimes <= 0 || c.playSamples <= 0) {
        return 0;
    }
    return bps * c.playChannels * c.playSamTimes * c.playSamples / 1000;
}

#endif  // AUDIO_SVR_CFG_INFO_H

// The 40-byte audio configuration record. Its layout is an interface: the
// device library fills it through a pointer and the workers copy it whole.
#ifndef AUDIO_SVR_CFG_INFO_H
#define AUDIO_SVR_CFG_INFO_H

#include <cstddef>
#include <cstdint>

struct AudioSvrCfgInfo {
    int32_t audioEn;        // audio redirection switch; nonzero = on
    int32_t playEn;         // playback switch
    int32_t playCodec;      // playback encoder codec number
    int32_t playSamples;    // playback rate, Hz
    int32_t playSamTimes;   // playback packet duration, ms
    int8_t playFormat;      // playback sample format number
    int8_t playChannels;    // playback channel count
    int8_t recordFormat;    // recording sample format number
    int8_t recordChannels;  // recording channel count
    int32_t recordCodec;    // recording decoder codec number
    int32_t recordSamples;  // recording rate, Hz
    int32_t recordSamTimes; // recording packet duration, ms
    int32_t recordEn;       // recording switch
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

#endif  // AUDIO_SVR_CFG_INFO_H

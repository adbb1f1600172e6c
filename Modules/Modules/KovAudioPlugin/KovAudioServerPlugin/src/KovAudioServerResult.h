// Result codes of the plug-in: signed 32-bit, never exceptions.
#ifndef KOV_AUDIO_SERVER_RESULT_H
#define KOV_AUDIO_SERVER_RESULT_H

constexpr int kKovOk = 0;
constexpr int kKovErrGeneral = -10000;    // missing input, failed read/encode/send/initialisation
constexpr int kKovErrNoObject = -9999;    // an object or buffer could not be created, or is missing
constexpr int kKovErrInvalidCmd = -9998;  // an invalid command type
constexpr int kKovErrNoCodec = -1;        // a codec object or resampler is missing

#endif  // KOV_AUDIO_SERVER_RESULT_H

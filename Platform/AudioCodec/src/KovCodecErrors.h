// Result codes of the codec objects. Every failure is negative.
#ifndef KOV_CODEC_ERRORS_H
#define KOV_CODEC_ERRORS_H

constexpr int kKovCodecErrNotReady = -1;  // Init never succeeded
constexpr int kKovCodecErrArg = -2;       // null pointer, bad length or bad Init argument
constexpr int kKovCodecErrTooLong = -3;   // more input than one call accepts
constexpr int kKovCodecErrCodec = -4;     // libopus refused (packet does not parse, encoder error)
constexpr int kKovCodecErrCapacity = -5;  // the result does not fit the output buffer
constexpr int kKovCodecErrNoMemory = -6;  // Init could not allocate

#endif  // KOV_CODEC_ERRORS_H

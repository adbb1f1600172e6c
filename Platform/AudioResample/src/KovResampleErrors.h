// Result codes of the resampler library. 0 is success, every failure is negative.
#ifndef KOV_RESAMPLE_ERRORS_H
#define KOV_RESAMPLE_ERRORS_H

constexpr int kKovResampleErrArg = -1;       // null handle or pointer, negative length
constexpr int kKovResampleErrParam = -2;     // refused channel counts or rates
constexpr int kKovResampleErrNoMemory = -3;  // Init could not allocate or open the filter
constexpr int kKovResampleErrInjected = -4;  // Init failure injected by a test
constexpr int kKovResampleErrFrame = -5;     // inLen is not a whole number of sample frames
constexpr int kKovResampleErrTooLong = -6;   // more input than one call accepts
constexpr int kKovResampleErrCapacity = -7;  // the output would not fit *outLen
constexpr int kKovResampleErrFilter = -8;    // speexdsp refused the data

#endif  // KOV_RESAMPLE_ERRORS_H

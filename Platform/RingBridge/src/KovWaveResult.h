// Result codes of the wave ring library. 0 is success; every failure is negative.
#ifndef KOV_WAVE_RESULT_H
#define KOV_WAVE_RESULT_H

constexpr int kKovWaveOk = 0;
constexpr int kKovWaveNullArgument = -1;     // a required pointer was null
constexpr int kKovWaveBadHandle = -2;        // not a handle of ours, or of the wrong kind
constexpr int kKovWaveBadName = -3;          // empty device name or namespace
constexpr int kKovWaveSystemError = -4;      // the OS refused to create, size or map the object
constexpr int kKovWaveInjectedFailure = -5;  // DaxWaveSetOpenFailure asked for it
constexpr int kKovWaveTimeout = -6;          // another process never finished creating the object
constexpr int kKovWaveLayoutMismatch = -7;   // the object exists with another size, kind or version
constexpr int kKovWaveLockFailed = -8;       // never returned: the rings hold no shared lock; the number stays reserved
constexpr int kKovWaveNoMemory = -9;         // a process-local record could not be allocated
constexpr int kKovWaveNotOwned = -10;        // the object exists but is not ours, or others can access it
constexpr int kKovWaveNoSpace = -11;         // no space to allocate the object
constexpr int kKovWaveRemoved = -12;         // the handle's session was removed
constexpr int kKovWaveBroken = -13;          // another process damaged the object (shrank it)
constexpr int kKovWaveUnsupported = -14;     // not on this system (Windows: the folder, uid owners; POSIX: SIDs)
constexpr int kKovWaveNoRefusal = -15;       // DaxWaveLastRefusal: nothing was refused on this thread
constexpr int kKovWaveUnguarded = -16;       // the SIGBUS guard could not take the mapping (not used unguarded)
constexpr int kKovWaveBadSid = -17;          // not the SID of a user account in string form

#endif  // KOV_WAVE_RESULT_H

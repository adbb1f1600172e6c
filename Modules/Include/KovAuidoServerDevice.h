// Audio server device library: the back-end of device mode.
#ifndef KOV_AUIDO_SERVER_DEVICE_H
#define KOV_AUIDO_SERVER_DEVICE_H

#include "AudioSvrCfgInfo.h"
#include "KovContext.h"
#include "KovExport.h"

// One library state per process, shared by every session; every call takes
// the library's lock for its whole length, so every call may be made from any
// thread. Each function is documented in one layout: what it does, then
// Params, Result, Thread and On failure (what an out-parameter holds then).
extern "C" {
// Plug-in side. Results are never examined by the plug-in.

// Module load: counts a load and reports the configured mode.
//   Params: ctx, the loading session (not read); driverMode, the process-wide
//   switch, written only when it differs from the configured mode (device
//   mode when true), so that loads in an unchanged mode never write it.
//   Result: 0.
//   Thread: the host's thread of the load.
//   On failure: cannot fail (driverMode null: nothing written).
KOV_AUDIODEVICE_API int KovAuidoServerDeviceLoad(KovContext* ctx, bool* driverMode);
// Module unload: counts an unload.
//   Params: ctx, the unloading session (not read).
//   Result: 0.
//   Thread: the host's thread of the unload.
//   On failure: cannot fail.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceUnLoad(KovContext* ctx);
// Copies the configured record (KovAuidoServerDeviceSetCfg) into *info.
//   Params: info, receives the 40-byte record.
//   Result: 0, or -10000 for a null info.
//   Thread: any thread (the plug-in: whichever reads the configuration).
//   On failure: nothing written.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceInitLumCfg(AudioSvrCfgInfo* info);
// A client connected to the session: counts a connect.
//   Params: ctx, the session (not read).
//   Result: 0.
//   Thread: the host's thread of the connect message.
//   On failure: cannot fail.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceAudioServerConnect(KovContext* ctx);
// The session's client disconnected: counts a disconnect.
//   Params: ctx, the session (not read).
//   Result: 0.
//   Thread: the host's thread of the disconnect message.
//   On failure: cannot fail.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceAudioServerDisConnect(KovContext* ctx);
// Takes queued played PCM: min(queued, one packet of the configured record, cap)
// bytes; a short tail of the queue comes out as it is.
//   Params: buf, cap bytes of room; len, receives the byte count (0: nothing queued).
//   Result: 0, or -10000 for a null buf or len or a negative cap.
//   Thread: any thread (the plug-in: the play thread).
//   On failure: *len is 0 (len null: nothing written); buf untouched.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceGetDriverData(void* buf, int cap, int* len);
// Queues decoded microphone PCM for the recording device; what a full queue
// (about 5 s) cannot hold is dropped.
//   Params: pcm, size bytes (null only with size 0).
//   Result: 0, or -10000 for a null pcm with a nonzero size.
//   Thread: any thread (the plug-in: the host's thread of an audio data message).
//   On failure: nothing queued.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceAudioRecordData(const void* pcm, unsigned size);

// Host side.

// What later loads report: device mode for a nonzero mode. Until it is
// called, KOV_AUDIO_DEVICE_MODE=1 in the environment (read once) means 1, else 0.
//   Params: mode.  Result: none.  Thread: any thread.  On failure: cannot fail.
KOV_AUDIODEVICE_API void KovAuidoServerDeviceSetDriverMode(int mode);
// What later InitLumCfg calls copy.
//   Params: info, the record (copied), or null for the built-in defaults.
//   Result: none.  Thread: any thread.  On failure: cannot fail.
KOV_AUDIODEVICE_API void KovAuidoServerDeviceSetCfg(const AudioSvrCfgInfo* info);
// Queues played PCM, as an application playing into the device; a full
// queue (about 5 s) stores what fits.
//   Params: pcm, len bytes (null only with len 0).
//   Result: the bytes queued, or -10000 for a negative len or a null pcm with len > 0.
//   Thread: any thread.
//   On failure: nothing queued.
KOV_AUDIODEVICE_API int KovAuidoServerDevicePlay(const void* pcm, int len);
// Takes recorded PCM, as an application reading the recording device.
//   Params: buf, cap bytes of room (null only with cap 0); got, receives the bytes copied.
//   Result: 0, or -10000 for a null got or a null buf with cap > 0.
//   Thread: any thread.
//   On failure: *got is 0 (got null: nothing written); nothing taken.
KOV_AUDIODEVICE_API int KovAuidoServerDeviceTakeRecorded(void* buf, unsigned cap, unsigned* got);

struct KovAuidoServerDeviceCounters {
    unsigned long long loads;
    unsigned long long unloads;
    unsigned long long connects;
    unsigned long long disconnects;
    unsigned long long initLumCfgs;
    unsigned long long getDriverDataCalls;
    unsigned long long recordDataCalls;
    unsigned long long recordedBytes;
};
// A consistent copy of the counters since the last reset.
//   Params: out, receives the copy (null: nothing happens).
//   Result: none.  Thread: any thread.  On failure: cannot fail.
KOV_AUDIODEVICE_API void KovAuidoServerDeviceGetCounters(KovAuidoServerDeviceCounters* out);
// Clears the counters and both queues (not the mode or the configured record).
//   Params: none.  Result: none.  Thread: any thread.  On failure: cannot fail.
KOV_AUDIODEVICE_API void KovAuidoServerDeviceReset(void);
}

#endif  // KOV_AUIDO_SERVER_DEVICE_H

// ringbridge64, everything but the plug-in's side: the host's controls, the
// device side of the rings and the test hooks. The plug-in never calls these;
// hosts, the session's audio devices (or their simulation) and tests do.
// Threads: every call may be made from any thread at any time.
#ifndef DAX_WAVE_HOST_CONTROL_H
#define DAX_WAVE_HOST_CONTROL_H

#include "DaxWaveMapping.h"
#include "KovExport.h"

extern "C" {
// Host process: the namespace of the shared objects opened from then on in this
// process; default from KOV_WAVE_NAMESPACE or "kovwave". Objects already open
// keep their names.
KOV_RINGBRIDGE_API int DaxWaveSetNamespace(const char* ns);
// Host process, after the session's plug-in was unloaded: removes the shared
// objects of a session and unmaps them in this process (a host must call it,
// or the objects stay). Later calls on the session's handles return -12
// (removed); a call in flight finishes on the old mapping. Opening the session
// again makes fresh objects.
KOV_RINGBRIDGE_API int DaxWaveRemove(int sessionId);

// Device process (the session's virtual audio devices): attaches to (creating
// if needed) the ring of a session's device.
KOV_RINGBRIDGE_API int DaxWaveDeviceOpen(int sessionId, const char* name, void** h);
// Device process, the speaker (producer of the playback ring): appends played PCM.
KOV_RINGBRIDGE_API int DaxWaveDeviceWrite(void* h, const void* buf, unsigned len, unsigned* written);
// Device process, the microphone (consumer of the recording ring): takes
// recorded PCM; while capture is open, sets the current status to 1.
KOV_RINGBRIDGE_API int DaxWaveDeviceRead(void* h, void* buf, unsigned len, unsigned* got);
// Device process: an application opened (1) or closed (0) the recording device.
KOV_RINGBRIDGE_API int DaxWaveDeviceSetCapture(void* h, int open);

// Tests, in the process under test: make opens fail. name null clears; ""
// fails DaxWaveMainMappingCreate; any other name fails DaxWaveAppMappingOpen of
// that device name.
KOV_RINGBRIDGE_API void DaxWaveSetOpenFailure(const char* name);
// Tests: number of plug-in-side operations (DaxWaveMapping.h) called in this process.
KOV_RINGBRIDGE_API unsigned long long DaxWaveGetCallCount(void);
}

#endif  // DAX_WAVE_HOST_CONTROL_H

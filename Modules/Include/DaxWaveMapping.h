// ringbridge64: shared wave rings between the plug-in and the session's
// virtual audio devices. Every operation is safe from any number of threads
// and processes at once and never waits on the other process: a ring holds no
// lock, and whatever the other side writes into it can garble its audio but
// not crash or stall this one. Handles are numbers, not pointers: null,
// garbage or stale handles and null arguments return nonzero and touch nothing.
//
// Each ring has one producer (the side that writes: the speaker device on the
// playback ring, the plug-in on the recording ring) and one consumer. Write
// moves only the producer's position and Read only the consumer's; each of
// the two resets is made by the side that owns the position it moves.
#ifndef DAX_WAVE_MAPPING_H
#define DAX_WAVE_MAPPING_H

#include "KovExport.h"

constexpr unsigned kDaxWaveRingCapacity = 524288;
constexpr int kDaxWaveDirectionPlay = 0;
constexpr int kDaxWaveDirectionRecord = 1;

extern "C" {
// Plug-in side.
KOV_RINGBRIDGE_API int DaxWaveMainMappingCreate(int sessionId, void** hUSS);
// name: up to 256 bytes, zero-padded. Opening the same session and name again
// in one process returns the same handle; it stays valid until DaxWaveRemove
// of its session. Fails when the object exists but belongs to another user,
// is accessible to others or has another size (nothing is read from it).
KOV_RINGBRIDGE_API int DaxWaveAppMappingOpen(int sessionId, const char* name, int direction, void** hObj);
// Bytes written and not yet read.
KOV_RINGBRIDGE_API int DaxWaveAppMappingDataOfBuffer(void* hObj, unsigned* bytes);
// Copies up to len unread bytes; *got = bytes copied.
KOV_RINGBRIDGE_API int DaxWaveAppMappingRead(void* hObj, void* buf, unsigned len, unsigned* got);
// Appends what fits; *written = bytes stored. Nothing is overwritten.
KOV_RINGBRIDGE_API int DaxWaveAppMappingWrite(void* hObj, const void* buf, unsigned len, unsigned* written);
// Consumer reset, drops unread data: read position := write position.
KOV_RINGBRIDGE_API int DaxWaveAppMappingReadPositionEqualToWritePosition(void* hObj);
// Producer reset, drops unread data. The producer cannot move the consumer's
// position, so it marks all it wrote so far as dropped; the consumer skips it.
KOV_RINGBRIDGE_API int DaxWaveAppMappingWritePositionEqualToReadPosition(void* hObj);
// pair[1] := pair[0]; pair[0] := the device's current status (1 = capturing).
KOV_RINGBRIDGE_API int DaxWaveAppMappingGetWaveStatus(void* hObj, unsigned* pair);
// The current status := status.
KOV_RINGBRIDGE_API int DaxWaveAppMappingSetWaveStatus(void* hObj, unsigned status);

// Host side.
// Namespace of the shared objects; default from KOV_WAVE_NAMESPACE or "kovwave".
KOV_RINGBRIDGE_API int DaxWaveSetNamespace(const char* ns);
// Removes the shared objects of a session and unmaps them in this process
// (host clean-up at session end; a host must call it, or the objects stay).
// Later calls on the session's handles return -12 (removed); a call in flight
// finishes on the old mapping. Opening the session again makes fresh objects.
KOV_RINGBRIDGE_API int DaxWaveRemove(int sessionId);
// Device side: attaches to (creating if needed) the ring of a session's device.
KOV_RINGBRIDGE_API int DaxWaveDeviceOpen(int sessionId, const char* name, void** h);
// Speaker: appends played PCM to the playback ring.
KOV_RINGBRIDGE_API int DaxWaveDeviceWrite(void* h, const void* buf, unsigned len, unsigned* written);
// Microphone: takes recorded PCM; while capture is open, sets the current status to 1.
KOV_RINGBRIDGE_API int DaxWaveDeviceRead(void* h, void* buf, unsigned len, unsigned* got);
// An application opened (1) or closed (0) the recording device.
KOV_RINGBRIDGE_API int DaxWaveDeviceSetCapture(void* h, int open);

// Tests: make opens fail. name null clears; "" fails DaxWaveMainMappingCreate;
// any other name fails DaxWaveAppMappingOpen of that device name.
KOV_RINGBRIDGE_API void DaxWaveSetOpenFailure(const char* name);
// Tests: number of plug-in-side operations called in this process.
KOV_RINGBRIDGE_API unsigned long long DaxWaveGetCallCount(void);
}

#endif  // DAX_WAVE_MAPPING_H

// ringbridge64, the plug-in's side: shared wave rings between the plug-in and
// the session's virtual audio devices. Whatever the other side writes into a
// ring can garble its audio but not crash or stall this one: a ring holds no
// lock shared between processes, and no call waits on the other process.
// Handles are numbers, not pointers: null, garbage or stale handles and null
// arguments return nonzero and touch nothing.
//
// Each ring has one producer (the side that writes: the speaker device on the
// playback ring, the plug-in on the recording ring) and one consumer. Write
// moves only the producer's position and Read only the consumer's; each of
// the two resets is made by the side that owns the position it moves.
//
// Threads: every call below may be made from any thread of the plug-in's
// process at any time; calls on one ring in this process are serialised by
// the library, calls of the other process need not be. Processes: each call
// names the side (process role) that makes it. The host's controls, the
// device side and the test hooks are in DaxWaveHostControl.h; the plug-in
// never calls them.
#ifndef DAX_WAVE_MAPPING_H
#define DAX_WAVE_MAPPING_H

#include "KovExport.h"

constexpr unsigned kDaxWaveRingCapacity = 524288;
constexpr int kDaxWaveDirectionPlay = 0;
constexpr int kDaxWaveDirectionRecord = 1;

extern "C" {
// Plug-in process, any thread: opens (creating if needed) the session's main
// object. Opening it again in one process returns the same handle.
KOV_RINGBRIDGE_API int DaxWaveMainMappingCreate(int sessionId, void** hUSS);
// Plug-in process, any thread. name: up to 256 bytes, zero-padded. Opening the
// same session and name again in one process returns the same handle; it stays
// valid until DaxWaveRemove of its session. Fails when the object exists but
// belongs to another user, is accessible to others, has more than one name or
// has another size (nothing is read from it); something at the name that can
// never be a ring (a directory, a link, another object's second name) is
// removed and the open tried once more. Waits a bounded time for a creator in another
// process to publish the object, never longer.
KOV_RINGBRIDGE_API int DaxWaveAppMappingOpen(int sessionId, const char* name, int direction, void** hObj);
// Either side, any thread: bytes written and not yet read.
KOV_RINGBRIDGE_API int DaxWaveAppMappingDataOfBuffer(void* hObj, unsigned* bytes);
// Consumer side (the plug-in on the playback ring), any thread: copies up to
// len unread bytes; *got = bytes copied.
KOV_RINGBRIDGE_API int DaxWaveAppMappingRead(void* hObj, void* buf, unsigned len, unsigned* got);
// Producer side (the plug-in on the recording ring), any thread: appends what
// fits; *written = bytes stored. Nothing is overwritten.
KOV_RINGBRIDGE_API int DaxWaveAppMappingWrite(void* hObj, const void* buf, unsigned len, unsigned* written);
// Consumer side, any thread: drops unread data (read position := write position).
KOV_RINGBRIDGE_API int DaxWaveAppMappingReadPositionEqualToWritePosition(void* hObj);
// Producer side, any thread: drops unread data. The producer cannot move the
// consumer's position, so it marks all it wrote so far as dropped; the
// consumer skips it, however far behind it is, and the producer may then
// write a whole capacity beyond the drop.
KOV_RINGBRIDGE_API int DaxWaveAppMappingWritePositionEqualToReadPosition(void* hObj);
// Plug-in process, any thread: pair[1] := pair[0]; pair[0] := the device's
// current status (1 = capturing).
KOV_RINGBRIDGE_API int DaxWaveAppMappingGetWaveStatus(void* hObj, unsigned* pair);
// Plug-in process, any thread: the current status := status.
KOV_RINGBRIDGE_API int DaxWaveAppMappingSetWaveStatus(void* hObj, unsigned status);
// Plug-in process, the thread whose open just failed: the existing object (or
// folder) that open refused, for the log: its path (zero-terminated, cut to
// size - 1 bytes), owner uid, mode (type and permission bits) and number of
// links. -15 when that thread's last open refused nothing.
KOV_RINGBRIDGE_API int DaxWaveLastRefusal(char* path, unsigned size, unsigned* owner, unsigned* mode, unsigned* links);
// Plug-in process, any thread: how many times, since the last call, an open
// found another SIGBUS handler installed in place of the library's fault guard
// (which absorbs the faults of rings a peer shrank) and put the guard back;
// faults outside the rings go on to that other handler. 0 where there is no
// such guard (Windows). The library has no log of its own: the caller says so.
KOV_RINGBRIDGE_API unsigned DaxWaveTakeGuardRestores(void);
// Plug-in process, any thread: 1 for the first call after an open found that
// the OS has no private object namespaces, so that the rings are named under
// "Local\\" (Windows under Wine), where a process of another user may take a
// name first; 0 for every other call, with a private namespace and on Linux.
// The library has no log of its own: the caller says so, once.
KOV_RINGBRIDGE_API unsigned DaxWaveTakeNamespaceFallback(void);
}

#endif  // DAX_WAVE_MAPPING_H

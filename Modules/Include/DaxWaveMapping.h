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

// Each function is documented in one layout: what it does, then Params,
// Result, Thread (the process side and thread that call it) and On failure
// (what an out-parameter holds then). Results, here and in
// DaxWaveHostControl.h: 0, or -1 a null argument, -2 not a handle of ours (or
// of the wrong kind), -3 an empty name, -4 the OS refused, -5 an open failure
// injected by a test, -6 another process never finished creating the object,
// -7 the object has another size, kind or version, -9 no memory, -10 the
// object is not ours or others can access it, -11 no space, -12 the session
// was removed, -13 another process damaged the object, -14 not on this
// system, -15 nothing was refused, -16 the fault guard cannot take the mapping.
extern "C" {
// Opens (creating if needed) the session's main object. Opening it again in
// one process returns the same handle.
//   Params: sessionId; hUSS, receives the handle.
//   Result: 0, or negative.
//   Thread: plug-in process, any thread.
//   On failure: *hUSS is null (hUSS null: nothing written); DaxWaveLastRefusal
//   on the same thread names what was refused, if anything.
KOV_RINGBRIDGE_API int DaxWaveMainMappingCreate(int sessionId, void** hUSS);
// Opens (creating if needed) the ring of one of the session's devices.
// Opening the same session and name again in one process returns the same
// handle; it stays valid until DaxWaveRemove of its session. Fails when the
// object exists but belongs to another user, is accessible to others, has
// more than one name or has another size (nothing is read from it);
// something at the name that can never be a ring (a directory, a link,
// another object's second name) is removed and the open tried once more.
// Waits a bounded time for a creator in another process to publish the
// object, never longer.
//   Params: sessionId; name, up to 256 bytes, zero-padded ("MixerPlayDevice",
//   "MixerRecordDevice"); direction, kDaxWaveDirectionPlay or
//   kDaxWaveDirectionRecord (the role of each call follows from the call);
//   hObj, receives the handle.
//   Result: 0, or negative.
//   Thread: plug-in process, any thread.
//   On failure: *hObj is null (hObj null: nothing written); DaxWaveLastRefusal
//   on the same thread names what was refused, if anything.
KOV_RINGBRIDGE_API int DaxWaveAppMappingOpen(int sessionId, const char* name, int direction, void** hObj);
// Bytes written and not yet read (a damaged ring counts as empty).
//   Params: hObj, a ring; bytes, receives the count.
//   Result: 0, or negative.
//   Thread: either side, any thread.
//   On failure: *bytes untouched: callers initialise it.
KOV_RINGBRIDGE_API int DaxWaveAppMappingDataOfBuffer(void* hObj, unsigned* bytes);
// Consumer side (the plug-in on the playback ring): copies up to len unread bytes.
//   Params: hObj, a ring; buf, len bytes of room; got, receives the bytes copied.
//   Result: 0, or negative.
//   Thread: any thread.
//   On failure: *got untouched; buf may have been written within its first len bytes.
KOV_RINGBRIDGE_API int DaxWaveAppMappingRead(void* hObj, void* buf, unsigned len, unsigned* got);
// Producer side (the plug-in on the recording ring): appends what fits.
// Nothing unread is overwritten.
//   Params: hObj, a ring; buf, len bytes; written, receives the bytes stored.
//   Result: 0, or negative.
//   Thread: any thread.
//   On failure: *written untouched.
KOV_RINGBRIDGE_API int DaxWaveAppMappingWrite(void* hObj, const void* buf, unsigned len, unsigned* written);
// Consumer side: drops unread data (read position := write position).
//   Params: hObj, a ring.  Result: 0, or negative.  Thread: any thread.
//   On failure: no out-parameter.
KOV_RINGBRIDGE_API int DaxWaveAppMappingReadPositionEqualToWritePosition(void* hObj);
// Producer side: drops unread data. The producer cannot move the consumer's
// position, so it marks all it wrote so far as dropped; the consumer skips
// it, however far behind it is, and the producer may then write a whole
// capacity beyond the drop.
//   Params: hObj, a ring.  Result: 0, or negative.  Thread: any thread.
//   On failure: no out-parameter.
KOV_RINGBRIDGE_API int DaxWaveAppMappingWritePositionEqualToReadPosition(void* hObj);
// Shifts the status pair: pair[1] := pair[0]; pair[0] := the device's
// current status (1 = capturing).
//   Params: hObj, a ring; pair, two words.
//   Result: 0, or negative.
//   Thread: plug-in process, any thread.
//   On failure: pair untouched.
KOV_RINGBRIDGE_API int DaxWaveAppMappingGetWaveStatus(void* hObj, unsigned* pair);
// The current status := status (until the device side sets it again).
//   Params: hObj, a ring; status.  Result: 0, or negative.
//   Thread: plug-in process, any thread.  On failure: no out-parameter.
KOV_RINGBRIDGE_API int DaxWaveAppMappingSetWaveStatus(void* hObj, unsigned status);
// The existing object (or folder) that this thread's last open refused, for the log.
//   Params: path, size bytes, receives the path, zero-terminated, cut to
//   size - 1 bytes; owner, mode, links: receive its owner uid, its mode (type
//   and permission bits) and its number of links.
//   Result: 0; -15 when that thread's last open refused nothing; -1 for a
//   null pointer or a size of 0.
//   Thread: plug-in process, the thread whose open just failed.
//   On failure: nothing written.
KOV_RINGBRIDGE_API int DaxWaveLastRefusal(char* path, unsigned size, unsigned* owner, unsigned* mode, unsigned* links);
// How many times, since the last call, an open found another SIGBUS handler
// installed in place of the library's fault guard (which absorbs the faults
// of rings a peer shrank) and put the guard back; faults outside the rings go
// on to that other handler. The library has no log of its own: the caller says so.
//   Params: none.
//   Result: the count, 0 where there is no such guard (Windows).
//   Thread: plug-in process, any thread.
//   On failure: cannot fail.
KOV_RINGBRIDGE_API unsigned DaxWaveTakeGuardRestores(void);
// Plug-in process, any thread: 1 for the first call after an open found that
// the OS has no private object namespaces, so that the rings are named under
// "Local\\" (Windows under Wine), where a process of another user may take a
// name first; 0 for every other call, with a private namespace and on Linux.
// The library has no log of its own: the caller says so, once.
KOV_RINGBRIDGE_API unsigned DaxWaveTakeNamespaceFallback(void);
}

#endif  // DAX_WAVE_MAPPING_H

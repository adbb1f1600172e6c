// ringbridge64, everything but the plug-in's side: the host's controls, the
// device side of the rings and the test hooks. The plug-in never calls these;
// hosts, the session's audio devices (or their simulation) and tests do.
// Threads: every call may be made from any thread at any time.
#ifndef DAX_WAVE_HOST_CONTROL_H
#define DAX_WAVE_HOST_CONTROL_H

#include "DaxWaveMapping.h"
#include "KovExport.h"

// Each function is documented in the layout of DaxWaveMapping.h (what it
// does, Params, Result, Thread, On failure), with its result codes.
extern "C" {
// The namespace of the shared objects opened from then on in this process;
// default from KOV_WAVE_NAMESPACE or "kovwave". Objects already open keep their names.
//   Params: ns, the namespace (copied).
//   Result: 0, or negative (-1 null, -3 empty or unusable as a name).
//   Thread: host process, any thread.
//   On failure: the namespace in force stays.
KOV_RINGBRIDGE_API int DaxWaveSetNamespace(const char* ns);
// Removes the shared objects of a session and unmaps them in this process (a
// host must call it, or the objects stay). Later calls on the session's
// handles return -12 (removed); a call in flight finishes on the old mapping.
// Opening the session again makes fresh objects.
//   Params: sessionId.
//   Result: 0, or negative.
//   Thread: host process, any thread, after the session's plug-in was unloaded.
//   On failure: no out-parameter.
KOV_RINGBRIDGE_API int DaxWaveRemove(int sessionId);

// The folder the shared objects live in (Linux). It is made if missing (mode
// 0711) and checked at first use: a directory, not a symbolic link, owned by
// this process's user (or by root), writable by nobody else. Objects already
// open stay where they are.
//   Params: path, an absolute path; null or "" restores the default,
//   KOV_WAVE_DIR when that is an absolute path, else /dev/shm/kov-audio-<effective uid>.
//   Result: 0, or negative (-3 a relative path, -14 on Windows).
//   Thread: host process, before the first session opens (and every device
//   process of a host that gives sessions to users, with the host's folder).
//   On failure: the folder in force stays.
KOV_RINGBRIDGE_API int DaxWaveSetFolder(const char* path);
// The folder in force.
//   Params: path, size bytes, receives it zero-terminated.
//   Result: 0, or negative (-1 null path, -11 it does not fit in size, -14 on Windows).
//   Thread: any process, any thread.
//   On failure: path untouched.
KOV_RINGBRIDGE_API int DaxWaveGetFolder(char* path, unsigned size);
// The session's objects, those open now and those made later, become the
// user uid:gid's (mode 0600), so that the session's device side runs as that
// user and can open this session's objects and no other session's. The
// plug-in's side accepts that user's objects for this session only. Ends with
// DaxWaveRemove of the session. Without it a session's objects belong to the
// host's user and every process of that user can open every session's objects.
//   Params: sessionId; uid, gid: the session's user.
//   Result: 0, or negative (-4 the OS refuses: not privileged; -14 on Windows).
//   Thread: host process (root), any thread.
//   On failure: no out-parameter.
KOV_RINGBRIDGE_API int DaxWaveSetSessionOwner(int sessionId, unsigned uid, unsigned gid);
// Host process (Windows), before or after the load: the session's sections,
// those open now and those made later, are granted to the user whose SID is
// `sid` (string form, "S-1-5-21-..." or "S-1-12-1-..."), besides the host's
// user and SYSTEM, and labelled at most at medium integrity, so that the
// session's device side can run as that user (with KOV_WAVE_HOST_SID set to
// the host's user's SID) and open this session's sections and no other
// session's. The plug-in's side accepts that user's sections for this session
// only. Ends with DaxWaveRemove of the session. Without it a session's
// sections are granted to the host's user and SYSTEM only, labelled at the
// host's integrity level. -1 for a null sid; -17 when it is not the SID of a
// user account (a group, a well-known SID such as Everyone, malformed text);
// -4 when the OS refuses; -14 on Linux.
KOV_RINGBRIDGE_API int DaxWaveSetSessionOwnerSid(int sessionId, const char* sid);
// Host or device process (Windows): the prefix of the sections' names,
// zero-terminated: "KovAudio\\" in the library's private namespace (bounded by
// the host's user SID; *isPrivate 1), or "Local\\" where the OS has no private
// namespaces (Wine; *isPrivate 0), so that a host can say which is in force.
// -10 when the private namespace exists and is not the host's user's; -11
// when the prefix does not fit in `size`; -14 on Linux.
KOV_RINGBRIDGE_API int DaxWaveGetObjectNamespace(char* prefix, unsigned size, int* isPrivate);

// Attaches to the ring of a session's device, creating it if needed and
// allowed (a device process of a session's user only attaches, waiting a
// bounded time for the plug-in to create it).
//   Params: sessionId; name, the device ("MixerPlayDevice", "MixerRecordDevice"); h, receives the handle.
//   Result: 0, or negative.
//   Thread: device process (the session's virtual audio devices), any thread.
//   On failure: *h is null (h null: nothing written).
KOV_RINGBRIDGE_API int DaxWaveDeviceOpen(int sessionId, const char* name, void** h);
// The speaker (producer of the playback ring): appends played PCM, what fits.
//   Params: h, a ring; buf, len bytes; written, receives the bytes stored.
//   Result: 0, or negative.
//   Thread: device process, any thread.
//   On failure: *written untouched.
KOV_RINGBRIDGE_API int DaxWaveDeviceWrite(void* h, const void* buf, unsigned len, unsigned* written);
// The microphone (consumer of the recording ring): takes recorded PCM; while
// capture is open, sets the current status to 1.
//   Params: h, a ring; buf, len bytes of room; got, receives the bytes copied.
//   Result: 0, or negative.
//   Thread: device process, any thread.
//   On failure: *got untouched; buf may have been written within its first len bytes.
KOV_RINGBRIDGE_API int DaxWaveDeviceRead(void* h, void* buf, unsigned len, unsigned* got);
// An application opened (1) or closed (0) the recording device: sets the
// capture flag and the current status to match.
//   Params: h, a ring; open.  Result: 0, or negative.
//   Thread: device process, any thread.  On failure: no out-parameter.
KOV_RINGBRIDGE_API int DaxWaveDeviceSetCapture(void* h, int open);

// Makes opens fail, in the process under test.
//   Params: name, null clears; "" fails DaxWaveMainMappingCreate; any other
//   name fails DaxWaveAppMappingOpen of that device name.
//   Result: none.  Thread: tests, any thread.  On failure: cannot fail.
KOV_RINGBRIDGE_API void DaxWaveSetOpenFailure(const char* name);
// Where the session's object (device null) or the ring of `device` lives, in
// the current namespace and folder (Linux: a file path; Windows: the object's name).
//   Params: sessionId; device; path, size bytes, receives it zero-terminated.
//   Result: 0, or negative (-11 it does not fit in size).
//   Thread: tests, any thread.
//   On failure: path untouched.
KOV_RINGBRIDGE_API int DaxWaveObjectPath(int sessionId, const char* device, char* path, unsigned size);
// The number of plug-in-side operations (DaxWaveMapping.h) called in this process.
//   Params: none.  Result: the count.  Thread: tests, any thread.  On failure: cannot fail.
KOV_RINGBRIDGE_API unsigned long long DaxWaveGetCallCount(void);
}

#endif  // DAX_WAVE_HOST_CONTROL_H

// Windows: the object namespace the ring library's names live in. A private
// namespace whose boundary holds the host's user SID and a medium integrity
// label: only a process of the host's user, at medium level or above, can
// create it, so no process of another user or session (and no lower-level one)
// can put it up first and squat its names. Its DACL lets the host's user and
// SYSTEM create and list names, every authenticated user only look names up
// (the objects' own DACLs decide who opens them); its label keeps lower levels
// from creating names in it. The host's user is this process's token user, or
// KOV_WAVE_HOST_SID (string form) in a device process of a session given to
// another user. Where the OS has no private namespaces (kernel32 lacks the
// calls, as under Wine), names live under "Local\" and the state says so.
#ifndef KOV_SHM_NAMESPACE_WINDOWS_H
#define KOV_SHM_NAMESPACE_WINDOWS_H

#include <string>

#include "KovShmSecurity_windows.h"

class KovShmNamespace {
public:
    // The prefix of every object name of this process: "KovAudio\" in the private namespace (created, or
    // opened when it exists and is owned by the host's user), "Local\" where the OS lacks private namespaces
    // (*isPrivate false). Made once and kept open until the process ends; a failure is not kept, the next call
    // tries again. kKovWaveOk, kKovWaveNotOwned (the namespace exists and is not the host's user's),
    // kKovWaveSystemError. Any thread; blocks only on the first successful call's setup.
    static int Current(std::wstring* prefix, bool* isPrivate);
    // True for the first call after Current settled on the fallback, false for every other. Any thread.
    static bool TakeFallback();
};

// The host's user: KOV_WAVE_HOST_SID when it holds a SID, else this process's token user.
bool KovShmHostUser(KovSid* out);

#endif  // KOV_SHM_NAMESPACE_WINDOWS_H

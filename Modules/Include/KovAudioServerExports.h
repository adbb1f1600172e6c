// The audio server plug-in's two entry points. A host loads the library by
// path (dlopen / LoadLibrary), looks both up by these names and calls them
// once per session on its own thread: load before the first message of the
// session, unload after the last one.
#ifndef KOV_AUDIO_SERVER_EXPORTS_H
#define KOV_AUDIO_SERVER_EXPORTS_H

#include "KovContext.h"
#include "KovExport.h"

// Both documented in the layout of the platform headers (what it does,
// Params, Result, Thread, On failure). The threads and the rules a host
// follows: doc/threads.md.
extern "C" {
// Opens the session: its configuration, its rings (or the device library)
// and its two threads; from its return on, messages go to ctx->moduleMsgCallback.
//   Params: ctx, the session's context, owned by the host until unload returns.
//   Result: 0, or negative (-10000 or -9999; the log says why).
//   Thread: the host's thread, once per session, before the session's first message.
//   On failure: ctx->moduleData is null and nothing of the session runs;
//   ctx->moduleMsgCallback may be set and must not be called.
KOV_PLUGIN_API int KovAudioServerModuleLoad(KovContext* ctx);
// Stops and joins the session's threads and frees ctx->moduleData.
//   Params: ctx, the context that load was given.
//   Result: 0, or -10000 for a null ctx or a session that is not loaded.
//   Thread: the host's thread, once, after the session's last message; then
//   DaxWaveRemove of the session.
//   On failure: nothing changed.
KOV_PLUGIN_API int KovAudioServerModuleUnload(KovContext* ctx);
}

// The exports as a host finds them by name.
typedef int (*KovAudioServerModuleEntry)(KovContext* ctx);
constexpr const char kKovAudioServerModuleLoadName[] = "KovAudioServerModuleLoad";
constexpr const char kKovAudioServerModuleUnloadName[] = "KovAudioServerModuleUnload";

#endif  // KOV_AUDIO_SERVER_EXPORTS_H

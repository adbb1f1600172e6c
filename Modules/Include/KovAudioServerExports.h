// The audio server plug-in's two entry points. A host loads the library by
// path (dlopen / LoadLibrary), looks both up by these names and calls them
// once per session on its own thread: load before the first message of the
// session, unload after the last one.
#ifndef KOV_AUDIO_SERVER_EXPORTS_H
#define KOV_AUDIO_SERVER_EXPORTS_H

#include "KovContext.h"
#include "KovExport.h"

extern "C" {
// Sets ctx->moduleMsgCallback and ctx->moduleData; 0 on success, nonzero otherwise.
KOV_PLUGIN_API int KovAudioServerModuleLoad(KovContext* ctx);
// Stops the session's workers and frees ctx->moduleData; 0 on success, nonzero otherwise.
KOV_PLUGIN_API int KovAudioServerModuleUnload(KovContext* ctx);
}

// The exports as a host finds them by name.
typedef int (*KovAudioServerModuleEntry)(KovContext* ctx);
constexpr const char kKovAudioServerModuleLoadName[] = "KovAudioServerModuleLoad";
constexpr const char kKovAudioServerModuleUnloadName[] = "KovAudioServerModuleUnload";

#endif  // KOV_AUDIO_SERVER_EXPORTS_H

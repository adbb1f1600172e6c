// Session event handlers of the dispatch table. All run on the host's thread,
// one call at a time per session; they steer the workers only through
// AudioSvrPluginData::connected / sessionEvent and the command thread's status pair.
#ifndef KOV_AUDIO_SERVER_MESSAGE_H
#define KOV_AUDIO_SERVER_MESSAGE_H

#include "KovContext.h"

int AudioServerConnect(KovContext* ctx, ModuleMsg* msg);     // 0x81
int AudioServerDisConnect(KovContext* ctx, ModuleMsg* msg);  // 0x82
int AudioServerLogout(KovContext* ctx, ModuleMsg* msg);      // 0x83
int AudioData(KovContext* ctx, ModuleMsg* msg);              // 0x140A: microphone packet
int AudioSyncCfg(KovContext* ctx, ModuleMsg* msg);           // 0x140B: printed, not interpreted
// Known types that need nothing: reads nothing, changes nothing, returns 0.
int AudioServerIgnore(KovContext* ctx, ModuleMsg* msg);

#endif  // KOV_AUDIO_SERVER_MESSAGE_H

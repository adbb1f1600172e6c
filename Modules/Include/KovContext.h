// The host's per-session context. The plug-in uses the first five fields; the
// last two belong to the host and carry the transport behind KovWriteMsg.
#ifndef KOV_CONTEXT_H
#define KOV_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "KovModuleMsg.h"

struct KovContext;

typedef int (*KovModuleMsgCallback)(KovContext* ctx, ModuleMsg* msg);
typedef int (*KovHostWriteMsg)(KovContext* ctx, ModuleMsg* msg, int flags, void* user);

struct KovContext {
    int32_t sessionId;                       // read by the plug-in only
    int32_t moduleId;                        // read by the plug-in only
    uint32_t skipAudioDevice;                // 0: load/unload the device library
    KovModuleMsgCallback moduleMsgCallback;  // written by load: the dispatcher
    void* moduleData;                        // written by load/unload: AudioSvrPluginData
    KovHostWriteMsg hostWriteMsg;            // host side: carries every outgoing message
    void* hostUser;                          // host side: passed to hostWriteMsg
};

static_assert(offsetof(KovContext, sessionId) == 0, "KovContext layout");
static_assert(offsetof(KovContext, moduleId) == 4, "KovContext layout");
static_assert(offsetof(KovContext, skipAudioDevice) == 8, "KovContext layout");
static_assert(offsetof(KovContext, moduleMsgCallback) == 16, "KovContext layout (64-bit)");
static_assert(offsetof(KovContext, moduleData) == 24, "KovContext layout (64-bit)");
static_assert(offsetof(KovContext, hostWriteMsg) == 32, "KovContext layout (64-bit)");
static_assert(offsetof(KovContext, hostUser) == 40, "KovContext layout (64-bit)");

#endif  // KOV_CONTEXT_H

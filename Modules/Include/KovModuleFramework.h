// Host module framework: the one way a module sends a message.
#ifndef KOV_MODULE_FRAMEWORK_H
#define KOV_MODULE_FRAMEWORK_H

#include "KovContext.h"
#include "KovExport.h"

extern "C" {

// Sends msg (header and msg->length payload bytes) for the session of ctx by
// calling ctx->hostWriteMsg. Returns the hook's result, or -1 when ctx or the
// hook is null. The buffer is free again when the call returns; the metrics
// route query (0x3603) is answered in place before the call returns.
// Thread-safe as far as the hook is.
KOV_HOSTRUNTIME_API int KovWriteMsg(KovContext* ctx, ModuleMsg* msg, int flags);
}

#endif  // KOV_MODULE_FRAMEWORK_H

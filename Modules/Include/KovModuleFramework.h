// Host module framework: the one way a module sends a message.
#ifndef KOV_MODULE_FRAMEWORK_H
#define KOV_MODULE_FRAMEWORK_H

#include "KovContext.h"
#include "KovExport.h"

extern "C" {

// Sends msg (header and msg->length payload bytes) for the session of ctx by
// calling ctx->hostWriteMsg. The buffer is free again when the call returns;
// the metrics route query (0x3603) is answered in place before it returns.
//   Params: ctx, the session; msg, a whole message buffer (header and
//   payload area); flags, handed to the hook as they are.
//   Result: the hook's result (negative: not sent), or -1 when ctx or the hook is null.
//   Thread: any thread, as far as the hook allows (the plug-in calls it from
//   its workers and from the host's thread).
//   On failure: the payload of a query holds whatever the hook left there.
KOV_HOSTRUNTIME_API int KovWriteMsg(KovContext* ctx, ModuleMsg* msg, int flags);
}

#endif  // KOV_MODULE_FRAMEWORK_H

/*
 * Forwards a message to the context's host callback, or returns -1 without one.
 */
#include "KovModuleFramework.h"

extern "C" int KovWriteMsg(KovContext* ctx, ModuleMsg* msg, int flags)
{
    if (ctx == nullptr || ctx->hostWriteMsg == nullptr) {
        return -1;
    }
    return ctx->hostWriteMsg(ctx, msg, flags, ctx->hostUser);
}

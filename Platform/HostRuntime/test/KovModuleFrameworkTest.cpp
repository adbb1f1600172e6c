/*
 * Pins down how KovWriteMsg hands a message to the hook stored in a KovContext. A recording hook
 * notes what it was given in the HookCalls that hostUser points to, and the tests compare that
 * record with what they passed in. A null context or a missing hook must give -1.
 */
#include <gtest/gtest.h>

#include "KovModuleFramework.h"

namespace {

struct HookCalls {
    int calls = 0;
    KovContext* ctx = nullptr;
    ModuleMsg* msg = nullptr;
    // No test passes -1, so a hook that never ran cannot be mistaken for one called with flags 0.
    int flags = -1;
    void* user = nullptr;
    int result = 0;
};

int RecordingHook(KovContext* ctx, ModuleMsg* msg, int flags, void* user)
{
    HookCalls* calls = static_cast<HookCalls*>(user);
    ++calls->calls;
    calls->ctx = ctx;
    calls->msg = msg;
    calls->flags = flags;
    calls->user = user;
    return calls->result;
}

TEST(KovWriteMsgTest, NullContextFails)
{
    ModuleMsg msg{};
    EXPECT_EQ(KovWriteMsg(nullptr, &msg, 0), -1);
}

TEST(KovWriteMsgTest, NullHookFailsAndLeavesContextAlone)
{
    HookCalls calls;
    KovContext ctx{};
    // hostWriteMsg stays null from the value-initialisation, so the missing hook is what causes
    // the -1.
    ctx.hostUser = &calls;
    ModuleMsg msg{};
    EXPECT_EQ(KovWriteMsg(&ctx, &msg, 0), -1);
    EXPECT_EQ(calls.calls, 0);
    EXPECT_EQ(ctx.hostUser, &calls);
}

TEST(KovWriteMsgTest, PassesArgumentsAndResultThrough)
{
    for (int result : {0, 1, -10000, 25700}) {
        HookCalls calls;
        calls.result = result;
        KovContext ctx{};
        ctx.hostWriteMsg = RecordingHook;
        ctx.hostUser = &calls;
        ModuleMsg msg{};
        msg.type = kKovMsgRtsaQuery;
        EXPECT_EQ(KovWriteMsg(&ctx, &msg, 7), result);
        EXPECT_EQ(calls.calls, 1);
        EXPECT_EQ(calls.ctx, &ctx);
        EXPECT_EQ(calls.msg, &msg);
        EXPECT_EQ(calls.flags, 7);
        EXPECT_EQ(calls.user, &calls);
    }
}

// The hook may answer in place (the metrics route query): the caller sees the change on return.
TEST(KovWriteMsgTest, HookMayAnswerInPlace)
{
    KovContext ctx{};
    ctx.hostWriteMsg = [](KovContext*, ModuleMsg* msg, int, void*) {
        msg->reserved2 = 1;
        return 0;
    };
    ModuleMsg msg{};
    ASSERT_EQ(KovWriteMsg(&ctx, &msg, 0), 0);
    EXPECT_EQ(msg.reserved2, 1);
}

}  // namespace

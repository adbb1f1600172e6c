// Windows, in a process of its own: where the rings cannot be named in a
// private namespace (Wine), the first load of the process says so with one
// level-1 line, and no later load repeats it; with a private namespace no
// load says anything of the kind.
#include <gtest/gtest.h>

#include <string>

#include "DaxWaveHostControl.h"
#include "KovLogCapture.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

class PluginNamespace : public KovPluginFixture {};

TEST_F(PluginNamespace, FallbackIsLoggedOncePerProcess)
{
    KovLogCapture log;
    KovTestSession first;
    ASSERT_EQ(0, first.loadResult);
    KovTestSession second;
    ASSERT_EQ(0, second.loadResult);
    char prefix[64];
    int isPrivate = -1;
    ASSERT_EQ(0, DaxWaveGetObjectNamespace(prefix, sizeof prefix, &isPrivate));
    const std::string line = "audio svr sessionID[" + std::to_string(first.host.ctx.sessionId) +
                             "], rings named under Local\\: this system has no private object namespaces, so a "
                             "process of another user may take a ring's name first (the load then fails and names it).";
    int count = 0;
    bool atLevel1 = false;
    for (const KovLogLine& l : log.Lines()) {
        if (l.text.find("rings named under") != std::string::npos) {
            ++count;
            atLevel1 = l.level == 1 && l.text == line;
        }
    }
    EXPECT_EQ(isPrivate == 1 ? 0 : 1, count);
    EXPECT_EQ(isPrivate != 1, atLevel1) << line;
    first.Unload();
    second.Unload();
    EXPECT_EQ(0, DaxWaveRemove(first.host.ctx.sessionId));
    EXPECT_EQ(0, DaxWaveRemove(second.host.ctx.sessionId));
}

}  // namespace

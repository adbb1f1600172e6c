// Load, unload and dispatch through the exports, in ring mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "DaxWaveHostControl.h"
#include "KovAudioServerPlugin.h"
#include "KovAuidoServerDevice.h"
#include "KovLogCapture.h"
#include "KovPluginFixture.h"
#include "KovTestSession.h"

namespace {

// Drives the exported load and unload functions and the message callback with a fake host, in ring
// mode. The tests follow a session from load to unload, make single ring opens fail to see the
// load undone, and deliver messages to contexts with a complete session, an unfinished one or
// none. Results are judged by return codes, the host context, the device library's counters and
// the exact log text. The injected open failure and the counters are shared by the process, so
// tests clear them around their use.
std::string Format(const char* format, const void* p, int id)
{
    char buf[256];
    // The format must take a pointer and then an int, in that order. Text beyond 255 characters is
    // cut off.
    std::snprintf(buf, sizeof buf, format, p, id);
    return buf;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

class PluginLoad : public KovPluginFixture {
protected:
    // Runs even when an ASSERT leaves a test early, so an injected failure cannot spoil the loads
    // of later tests.
    void TearDown() override { DaxWaveSetOpenFailure(nullptr); }
};

TEST_F(PluginLoad, NullContextFailsWithoutLogging)
{
    KovLogCapture log;
    EXPECT_EQ(KovAudioServerModuleLoad(nullptr), -10000);
    EXPECT_EQ(KovAudioServerModuleUnload(nullptr), -10000);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PluginLoad, SuccessfulLoadSetsUpTheSession)
{
    KovLogCapture log;
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    AudioSvrPluginData* data = s.Data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->inited, 1);
    EXPECT_EQ(data->connected, 0);
    EXPECT_EQ(data->sessionEvent, 0u);
    EXPECT_EQ(s.host.ctx.moduleMsgCallback, &AudioServerMsgCallback);
    ASSERT_NE(s.Info(), nullptr);
    EXPECT_NE(s.Info()->GetPlayObj(), nullptr);
    EXPECT_NE(s.Info()->GetRecordObj(), nullptr);

    EXPECT_TRUE(
        log.Has(Format("audioSvrInfo load function ctx[%p], sissionid[%d].", &s.host.ctx, s.host.ctx.sessionId)));
    // A default session skips the device library, so its load line must not appear.
    EXPECT_FALSE(log.Has("load KovAuidoServerDevice"));
    const auto lines = log.Lines();
    bool sawInit = false;
    for (const auto& line : lines) {
        if (line.text == "audio svr play init success, m_eachPkgLen[3840].") {
            sawInit = true;
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.function, "KovAudioSvrPlayThread::Init");
        }
    }
    EXPECT_TRUE(sawInit);
}

TEST_F(PluginLoad, UnloadTearsDownAndASecondUnloadFails)
{
    KovLogCapture log;
    KovAuidoServerDeviceReset();
    // The argument 0 makes the load call the device library as well. The library was not put into
    // driver mode here, so the session stays on the rings.
    KovTestSession s(0);
    ASSERT_EQ(s.loadResult, 0);
    EXPECT_TRUE(log.Has("load KovAuidoServerDevice"));
    EXPECT_FALSE(g_audioDriverMode);

    EXPECT_EQ(s.Unload(), 0);
    EXPECT_EQ(s.host.ctx.moduleData, nullptr);
    // Unload clears the module data but leaves the callback in place, so a late message still
    // reaches the handlers, which then fail for want of a session.
    EXPECT_EQ(s.host.ctx.moduleMsgCallback, &AudioServerMsgCallback);
    // Both workers were joined inside unload.
    EXPECT_TRUE(log.Has("audio svr play thread over."));
    EXPECT_TRUE(log.Has("audio svr cmd thread exit"));

    const std::string unloadLine =
        Format("audioSvrInfo unload function ctx[%p], sissionid[%d].", &s.host.ctx, s.host.ctx.sessionId);
    EXPECT_EQ(s.Unload(), -10000);
    // The failing second unload writes this line too, hence two. It does not get as far as the
    // device library, whose unload count stays at 1.
    EXPECT_EQ(log.Count(unloadLine), 2u);
    KovAuidoServerDeviceCounters counters{};
    KovAuidoServerDeviceGetCounters(&counters);
    EXPECT_EQ(counters.loads, 1u);
    EXPECT_EQ(counters.unloads, 1u);
}

TEST_F(PluginLoad, SkipAudioDeviceNeverCallsTheDeviceLibrary)
{
    // Clears counts left by earlier tests, which would otherwise hide whether this session called
    // the library.
    KovAuidoServerDeviceReset();
    {
        KovTestSession s(1);
        ASSERT_EQ(s.loadResult, 0);
        EXPECT_EQ(s.Unload(), 0);
    }
    KovAuidoServerDeviceCounters counters{};
    KovAuidoServerDeviceGetCounters(&counters);
    EXPECT_EQ(counters.loads, 0u);
    EXPECT_EQ(counters.unloads, 0u);
    EXPECT_FALSE(g_audioDriverMode);
}

// One ring open to break: the name whose open fails, the start of the first line this must log,
// and a label that becomes part of the test name and so may hold only letters, digits and
// underscores.
struct RingFailureCase {
    const char* failName;
    const char* firstLinePrefix;
    const char* label;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would print the raw bytes of the pointers.
void PrintTo(const RingFailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class PluginLoadRingFailure : public PluginLoad, public ::testing::WithParamInterface<RingFailureCase> {};

TEST_P(PluginLoadRingFailure, LogsThreeLinesInOrderAndUnwinds)
{
    const RingFailureCase& c = GetParam();
    KovLogCapture log(1);
    DaxWaveSetOpenFailure(c.failName);
    KovTestSession s;
    // The load has already run in the constructor, so the failure can be cleared before the
    // checks.
    DaxWaveSetOpenFailure(nullptr);

    EXPECT_EQ(s.loadResult, -10000);
    EXPECT_EQ(s.host.ctx.moduleData, nullptr);
    EXPECT_EQ(s.host.ctx.moduleMsgCallback, &AudioServerMsgCallback);
    // A failed load leaves no module data behind, so there is nothing to unload and the call
    // reports failure.
    EXPECT_EQ(s.Unload(), -10000);

    const auto texts = log.Texts();
    int first = -1;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (StartsWith(texts[i], c.firstLinePrefix)) {
            first = static_cast<int>(i);
            break;
        }
    }
    ASSERT_GE(first, 0) << c.firstLinePrefix;
    // Guards the two indexed reads below: with the first line at index 5, at least 8 lines are
    // needed.
    ASSERT_GE(texts.size(), static_cast<size_t>(first) + 3);
    // The lines are compared by neighbouring index, so no other captured line may come between
    // them.
    EXPECT_EQ(texts[first + 1], "audio svr init wave mapping failed.");
    EXPECT_EQ(texts[first + 2], "audioSvrInfo init failed.");
    // No thread object was created.
    EXPECT_EQ(log.IndexOf("audio svr play init success, m_eachPkgLen[3840]."), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Opens, PluginLoadRingFailure,
    ::testing::Values(RingFailureCase{"", "audio svr sessionID[", "MainMapping"},
                      RingFailureCase{"MixerPlayDevice", "audio svr open playobj failed, sessionID[", "PlayRing"},
                      RingFailureCase{"MixerRecordDevice", "audio svr open recordobj failed, sessionID[",
                                      "RecordRing"}),
    [](const ::testing::TestParamInfo<RingFailureCase>& info) { return std::string(info.param.label); });

TEST_F(PluginLoad, RecordRingFailureLineNamesTheOpenHandles)
{
    KovLogCapture log(1);
    DaxWaveSetOpenFailure("MixerRecordDevice");
    KovTestSession s;
    DaxWaveSetOpenFailure(nullptr);
    ASSERT_EQ(s.loadResult, -10000);
    // The text that %p gives for null differs between C libraries, so it is produced here in the
    // same way and not written out.
    char nil[32];
    std::snprintf(nil, sizeof nil, "%p", static_cast<void*>(nullptr));
    bool found = false;
    for (const auto& text : log.Texts()) {
        if (StartsWith(text, "audio svr open recordobj failed")) {
            found = true;
            EXPECT_NE(text.find(std::string("hRecordObj[") + nil + "]"), std::string::npos) << text;
            // The playback ring is opened before the recording ring, so its handle is still set
            // when this line is written.
            EXPECT_EQ(text.find(std::string("hPlayObj[") + nil + "]"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(PluginLoad, DispatcherResults)
{
    KovTestSession s;
    ASSERT_EQ(s.loadResult, 0);
    // These types, listed or unknown, return 0 on a loaded session, send nothing back and leave
    // the connection state alone.
    const int32_t quiet[] = {0x1401, 0x1402, 0x1405, 0x1406, 0x1407, 0x84, 0x1403, 0x1408, 0x3603, 0x3607, -1, 0};
    for (int32_t type : quiet) {
        EXPECT_EQ(s.host.Deliver(type), 0) << type;
    }
    EXPECT_EQ(s.host.Count(), 0u);
    EXPECT_EQ(s.Data()->connected, 0);
    EXPECT_EQ(s.Data()->sessionEvent, 0u);
    // Adding or removing a handler means changing this count.
    EXPECT_EQ(g_msgHandlers.size(), 10u);
}

TEST_F(PluginLoad, HandlersWithoutASessionReturnFailure)
{
    KovFakeHost host;
    // No load has run to install the callback, so it is set by hand. The session types must then
    // report failure, unlike the types that are simply ignored.
    host.ctx.moduleMsgCallback = AudioServerMsgCallback;
    for (int32_t type : {0x81, 0x82, 0x83, 0x140A}) {
        EXPECT_EQ(host.Deliver(type), -10000) << type;
    }
    EXPECT_EQ(host.Count(), 0u);
}

TEST_F(PluginLoad, ConnectBeforeLoadHasCompletedIsRefused)
{
    KovLogCapture log;
    KovFakeHost host;
    host.ctx.moduleMsgCallback = AudioServerMsgCallback;
    // Zero-initialized, so inited is 0, as in a load that has not finished. The connect must be
    // refused on that flag before it changes any state or sends a message.
    AudioSvrPluginData data{};
    host.ctx.moduleData = &data;
    EXPECT_EQ(host.Deliver(0x81), -10000);
    EXPECT_TRUE(
        log.Has("sessionId [" + std::to_string(host.ctx.sessionId) + "], rev client connect msg. but not ready"));
    EXPECT_EQ(data.connected, 0);
    EXPECT_EQ(data.sessionEvent, 0u);
    EXPECT_EQ(host.Count(), 0u);
}

}  // namespace

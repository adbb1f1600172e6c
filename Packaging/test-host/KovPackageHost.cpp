// kov-package-host [PLUGIN]: one session through an installed plug-in, as a
// host runs it: load by path, the two exports by name, a client connect, one
// played packet from the device side of the playback ring, logout, unload and
// the host's ring clean-up. Exits 0 when every step did what it should.
// Linux only (dlopen); the Windows tree is checked by kov-audio-host.exe.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovAudioServerExports.h"
#include "KovAudioServerVersion.h"
#include "KovContext.h"
#include "KovLogger.h"
#include "KovModuleMsg.h"
#include "KovXml.h"

namespace {

// Counts of what the plug-in sent; written by the plug-in's threads and the
// main thread through WriteMsg, read by the main thread.
struct Sent {
    std::atomic<int> cfg{0};
    std::atomic<int> playStart{0};
    std::atomic<int> recordStop{0};
    std::atomic<int> playData{0};
    std::atomic<uint32_t> playDataLength{0};
};

int WriteMsg(KovContext*, ModuleMsg* msg, int, void* user)
{
    Sent* sent = static_cast<Sent*>(user);
    switch (msg->type) {
    case kKovMsgRtsaQuery:  // the metrics route is closed
        KovMsgPayload(msg)[0] = 0;
        KovMsgPayload(msg)[1] = 0;
        break;
    case kKovMsgAudioSyncCfg:
        ++sent->cfg;
        break;
    case kKovMsgPlayStart:
        ++sent->playStart;
        break;
    case kKovMsgRecordStop:
        ++sent->recordStop;
        break;
    case kKovMsgPlayData:
        sent->playDataLength = msg->length;
        ++sent->playData;
        break;
    default:
        break;
    }
    return 0;
}

int Deliver(KovContext* ctx, int32_t type)
{
    ModuleMsg msg{};
    msg.type = type;
    return ctx->moduleMsgCallback(ctx, &msg);
}

bool WaitFor(const std::atomic<int>& count, int atLeast, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (count.load() < atLeast) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "kov-package-host: FAIL: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef KOV_PACKAGE_PLUGIN
    std::string plugin = KOV_PACKAGE_PLUGIN;
#else
    std::string plugin;
#endif
    if (argc > 1) {
        plugin = argv[1];
    }
    if (plugin.empty()) {
        return Fail("usage: kov-package-host PLUGIN");
    }
    std::printf("kov-package-host: KovAudioServer %s, plug-in %s\n", KOV_AUDIO_SERVER_VERSION, plugin.c_str());

    const int sessionId = 7000 + static_cast<int>(getpid() % 1000);
    const std::string ns = "kovpkg" + std::to_string(getpid());
    DaxWaveSetNamespace(ns.c_str());
    KovLoggerSetMaxLevel(1);  // the plug-in's errors and summaries only
    KovPolicyPublish("<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable>"
                     "<AudioRecordEnable>1</AudioRecordEnable></Policy>");

    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return Fail("dlopen");
    }
    auto load = reinterpret_cast<KovAudioServerModuleEntry>(dlsym(library, kKovAudioServerModuleLoadName));
    auto unload = reinterpret_cast<KovAudioServerModuleEntry>(dlsym(library, kKovAudioServerModuleUnloadName));
    if (load == nullptr || unload == nullptr) {
        return Fail("the two exports");
    }

    Sent sent;
    KovContext ctx{};
    ctx.sessionId = sessionId;
    ctx.moduleId = kKovModuleAudioServer;
    ctx.skipAudioDevice = 1;
    ctx.hostWriteMsg = &WriteMsg;
    ctx.hostUser = &sent;
    if (load(&ctx) != 0 || ctx.moduleMsgCallback == nullptr) {
        return Fail("load");
    }
    if (Deliver(&ctx, kKovMsgClientConnect) != 0 || sent.cfg != 1 || sent.playStart != 1 || sent.recordStop != 1) {
        return Fail("connect: configuration, play start and record stop");
    }
    std::printf("kov-package-host: connected\n");

    // 20 ms of a 440 Hz tone, 48 kHz stereo 16-bit, into the speaker.
    void* speaker = nullptr;
    if (DaxWaveDeviceOpen(sessionId, "MixerPlayDevice", &speaker) != 0) {
        return Fail("DaxWaveDeviceOpen");
    }
    std::vector<int16_t> pcm(960 * 2);
    for (size_t i = 0; i < 960; ++i) {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0));
        pcm[2 * i] = v;
        pcm[2 * i + 1] = v;
    }
    unsigned written = 0;
    const auto bytes = static_cast<unsigned>(pcm.size() * sizeof(int16_t));
    if (DaxWaveDeviceWrite(speaker, pcm.data(), bytes, &written) != 0 || written != bytes) {
        return Fail("DaxWaveDeviceWrite");
    }
    if (!WaitFor(sent.playData, 1, std::chrono::seconds(20)) || sent.playDataLength <= 13) {
        return Fail("no played packet within 20 s");
    }
    std::printf("kov-package-host: played packet of %u bytes\n", sent.playDataLength.load());

    if (Deliver(&ctx, kKovMsgClientLogout) != 0) {
        return Fail("logout");
    }
    if (unload(&ctx) != 0 || ctx.moduleData != nullptr) {
        return Fail("unload");
    }
    if (DaxWaveRemove(sessionId) != 0) {
        return Fail("DaxWaveRemove");
    }
    dlclose(library);
    std::printf("kov-package-host: ok\n");
    return 0;
}

/*
 * Handles the session's events: connect, disconnect, logout, microphone data and configuration
 * sync. A connect first idles the play thread, then reloads and sends the configuration with the
 * play-start and record-stop commands, and only then sets the connected state that the play thread
 * polls. A disconnect marks the state and stops the telemetry, and a logout leaves an event that
 * ends the play thread's loop. The state lives in the plug-in data that hangs on the context's
 * moduleData.
 */
#include "KovAudioServerMessage.h"

#include <cstdio>
#include <mutex>

#include "KovAudioServerBackend.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPlay.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerRecord.h"
#include "KovAudioServerResult.h"

namespace {

// Null both for a null context and for one without plug-in data, so a handler needs a single check
// before it uses either.
AudioSvrPluginData* PluginData(KovContext* ctx)
{
    return ctx != nullptr ? static_cast<AudioSvrPluginData*>(ctx->moduleData) : nullptr;
}

// Idle both workers from their next pass.
void MarkDisconnected(AudioSvrPluginData* data)
{
    // The play thread handles audio only with connected set and an event other than disconnect, so
    // either of these writes is enough to idle it, whichever it sees first.
    data->connected = 0;
    data->sessionEvent = kKovMsgClientDisconnect;
}

// The session's limit on the configuration message line; a context without a
// session shares one limit (and its lock) with every other such context.
bool SyncCfgLineAllowed(KovContext* ctx)
{
    AudioSvrPluginData* data = PluginData(ctx);
    if (data != nullptr) {
        return data->syncCfgLines.AllowLine("AudioSyncCfg", kKovLogInfo, ctx->sessionId);
    }
    static std::mutex lock;
    static KovAudioSvrLogLimit unloaded;
    std::lock_guard<std::mutex> guard(lock);
    return unloaded.AllowLine("AudioSyncCfg", kKovLogInfo, ctx != nullptr ? ctx->sessionId : -1);
}

}  // namespace

int AudioServerConnect(KovContext* ctx, ModuleMsg* msg)
{
    AudioSvrPluginData* data = PluginData(ctx);
    if (data == nullptr) {
        return kKovErrGeneral;
    }
    KOV_LOG("AudioServerConnect", kKovLogInfo, "sessionId [%d], rec the msg client connect svr. type[%d][0x%x]",
            ctx->sessionId, msg->type, msg->type);
    if (data->inited == 0) {
        KOV_LOG("AudioServerConnect", kKovLogError, "sessionId [%d], rev client connect msg. but not ready",
                ctx->sessionId);
        return kKovErrGeneral;
    }
    // A connect may come with no disconnect before it, so the state is reset here: the play
    // thread's next pass then starts no audio while the configuration is reloaded and sent.
    MarkDisconnected(data);
    KovAudioSvrInfo* info = data->info;
    info->GetRecord()->SetRecordCmd(0, 0);
    KovAudioSvrSelectBackend().OnConnect(ctx, info);
    KovAudioSvrCfg* cfg = info->GetCfg();
    if (cfg == nullptr) {
        KOV_LOG("AudioServerConnect", kKovLogError, "cfg is null.");
        return kKovErrGeneral;
    }
    // Reloaded before SendCfg, so that the client is told the configuration as it stands at this
    // connect.
    cfg->Reload();
    info->GetTelemetry().Start(KovAudioSvrTelemetry::Clock::now());
    cfg->SendCfg(ctx);
    cfg->SendCmd(ctx, kKovMsgPlayStart);
    cfg->SendCmd(ctx, kKovMsgRecordStop);
    // Until the second store the play thread still sees the disconnect event and stays idle, so
    // connected alone does not start playback.
    data->connected = 1;
    data->sessionEvent = kKovMsgClientConnect;
    if (info->GetPlay() != nullptr) {
        info->GetPlay()->WakeIdle();  // after the state it must see on waking
    }
    return kKovOk;
}

int AudioServerDisConnect(KovContext* ctx, ModuleMsg* /*msg*/)
{
    AudioSvrPluginData* data = PluginData(ctx);
    if (data == nullptr) {
        return kKovErrGeneral;
    }
    KOV_LOG("AudioServerDisConnect", kKovLogInfo, "sessionId [%d], rec the msg client dis connect.", ctx->sessionId);
    MarkDisconnected(data);
    KovAudioSvrInfo* info = data->info;
    if (info == nullptr) {
        return kKovErrGeneral;
    }
    // Done ahead of the worker checks, so that the telemetry stops even when a worker is missing.
    info->GetTelemetry().Stop();
    if (info->GetPlay() == nullptr) {
        KOV_LOG("AudioServerDisConnect", kKovLogInfo, "play is nullptr.");
        return kKovErrNoObject;
    }
    if (info->GetRecord() == nullptr) {
        KOV_LOG("AudioServerDisConnect", kKovLogInfo, "record is nullptr.");
        return kKovErrNoObject;
    }
    info->GetRecord()->SetRecordCmd(0, 0);
    KovAudioSvrSelectBackend().OnDisconnect(ctx, info);
    return kKovOk;
}

int AudioServerLogout(KovContext* ctx, ModuleMsg* /*msg*/)
{
    AudioSvrPluginData* data = PluginData(ctx);
    if (data == nullptr) {
        return kKovErrGeneral;
    }
    KOV_LOG("AudioServerLogout", kKovLogInfo, "sessionId [%d], rec the msg client log out.", ctx->sessionId);
    // The connected flag is left as it is: the play thread tests for this event first and leaves
    // its loop whatever the flag says.
    data->sessionEvent = kKovMsgClientLogout;
    if (data->info != nullptr) {
        data->info->GetTelemetry().Stop();
    }
    return kKovOk;
}

int AudioData(KovContext* ctx, ModuleMsg* msg)
{
    AudioSvrPluginData* data = PluginData(ctx);
    if (data == nullptr || data->info == nullptr || data->info->GetRecord() == nullptr) {
        return kKovErrGeneral;
    }
    // The handler returns 0 whatever HandleData makes of the packet.
    data->info->GetRecord()->HandleData(ctx, KovMsgPayload(msg), msg->length);
    return kKovOk;
}

int AudioSyncCfg(KovContext* ctx, ModuleMsg* msg)
{
    // A line held back is no failure: the message still counts as handled and only the printing is
    // skipped.
    if (!SyncCfgLineAllowed(ctx)) {
        return kKovOk;
    }
    std::printf("[%s:%d]msg->type=0x%0x\n", "AudioSyncCfg", 138, static_cast<unsigned>(msg->type));
    std::fflush(stdout);
    return kKovOk;
}

int AudioServerIgnore(KovContext* /*ctx*/, ModuleMsg* /*msg*/)
{
    return kKovOk;
}

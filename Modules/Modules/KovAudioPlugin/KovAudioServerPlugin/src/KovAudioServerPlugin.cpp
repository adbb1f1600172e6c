/*
 * Dispatches host messages through a handler table and manages the life of one session's record.
 * Load stores the callback and the record in the context before initialising the session object,
 * because the code that this starts looks the session up through moduleData. Unload goes the other
 * way: the session object goes first, then the record, then the back-end library.
 */
#include "KovAudioServerPlugin.h"

#include <new>

#include "KovAudioServerDeviceBackend.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerMessage.h"
#include "KovAudioServerResult.h"

namespace {

std::map<int32_t, KovAudioSvrMsgHandler> BuildMsgHandlers()
{
    std::map<int32_t, KovAudioSvrMsgHandler> handlers;
    handlers.emplace(kKovMsgClientConnect, AudioServerConnect);
    handlers.emplace(kKovMsgClientDisconnect, AudioServerDisConnect);
    handlers.emplace(kKovMsgClientLogout, AudioServerLogout);
    handlers.emplace(kKovMsgIgnored1401, AudioServerIgnore);
    handlers.emplace(kKovMsgPlayStop, AudioServerIgnore);
    handlers.emplace(kKovMsgPlayData, AudioServerIgnore);
    handlers.emplace(kKovMsgIgnored1406, AudioServerIgnore);
    handlers.emplace(kKovMsgRecordStop, AudioServerIgnore);
    handlers.emplace(kKovMsgAudioData, AudioData);
    handlers.emplace(kKovMsgAudioSyncCfg, AudioSyncCfg);
    return handlers;
}

}  // namespace

const std::map<int32_t, KovAudioSvrMsgHandler> g_msgHandlers = BuildMsgHandlers();

int AudioServerMsgCallback(KovContext* ctx, ModuleMsg* msg)
{
    // Only msg is checked here; ctx reaches the handler as the host passed it.
    if (msg == nullptr) {
        return kKovErrGeneral;
    }
    const auto row = g_msgHandlers.find(msg->type);
    if (row == g_msgHandlers.end()) {
        return kKovOk;
    }
    return row->second(ctx, msg);
}

extern "C" KOV_PLUGIN_API int KovAudioServerModuleLoad(KovContext* ctx)
{
    if (ctx == nullptr) {
        return kKovErrGeneral;
    }
    if (ctx->skipAudioDevice == 0) {
        KOV_LOG("KovAudioServerModuleLoad", kKovLogInfo, "load KovAuidoServerDevice");
        KovAudioSvrDeviceBackend::LoadLibrary(ctx);
    }
    KOV_LOG("KovAudioServerModuleLoad", kKovLogInfo, "audioSvrInfo load function ctx[%p], sissionid[%d].",
            static_cast<void*>(ctx), ctx->sessionId);

    // The empty parentheses matter: they zero the flags and the session event, which have no
    // initialisers of their own.
    auto* data = new (std::nothrow) AudioSvrPluginData();
    if (data == nullptr) {
        return kKovErrGeneral;
    }
    ctx->moduleMsgCallback = AudioServerMsgCallback;
    ctx->moduleData = data;

    data->info = new (std::nothrow) KovAudioSvrInfo();
    if (data->info == nullptr) {
        KOV_LOG("KovAudioServerModuleLoad", kKovLogError, "audioSvrInfo new is null.");
        // Cleared so that a later unload finds no record and returns an error instead of using
        // freed memory.
        ctx->moduleData = nullptr;
        delete data;
        return kKovErrNoObject;
    }
    if (data->info->Init(ctx) == kKovOk) {
        data->inited = 1;
        return kKovOk;
    }
    // Deleted while moduleData still points at the record, since a worker that already started
    // reads it on every pass.
    delete data->info;
    ctx->moduleData = nullptr;
    delete data;
    KOV_LOG("KovAudioServerModuleLoad", kKovLogError, "audioSvrInfo init failed.");
    return kKovErrGeneral;
}

extern "C" KOV_PLUGIN_API int KovAudioServerModuleUnload(KovContext* ctx)
{
    if (ctx == nullptr) {
        return kKovErrGeneral;
    }
    KOV_LOG("KovAudioServerModuleUnload", kKovLogInfo, "audioSvrInfo unload function ctx[%p], sissionid[%d].",
            static_cast<void*>(ctx), ctx->sessionId);
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    if (data == nullptr) {
        return kKovErrGeneral;
    }
    data->inited = 0;
    delete data->info;  // stops and joins both workers before releasing what they use
    data->info = nullptr;
    delete data;
    ctx->moduleData = nullptr;
    // Comes last because the record worker's final pass, which deleting info waits for, can still
    // call the back-end.
    if (ctx->skipAudioDevice == 0) {
        KovAudioSvrDeviceBackend::UnloadLibrary(ctx);
    }
    return kKovOk;
}

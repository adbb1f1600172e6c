#include "KovAudioServerInfo.h"

#include <cstring>
#include <new>

#include "DaxWaveMapping.h"
#include "KovAudioServerBackend.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPlay.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerRecord.h"
#include "KovAudioServerResult.h"

namespace {

constexpr size_t kDeviceNameSize = 256;

void FillDeviceName(char (&buf)[kDeviceNameSize], const char* name)
{
    std::memset(buf, 0, sizeof buf);
    std::strncpy(buf, name, sizeof buf - 1);
}

// After a failed open: the object (or folder) it refused, if any, with its
// owner and mode, so that whoever put it there can be found.
void LogRefusal(int sessionId)
{
    char path[512];
    unsigned owner = 0;
    unsigned mode = 0;
    unsigned links = 0;
    if (DaxWaveLastRefusal(path, sizeof path, &owner, &mode, &links) == 0) {
        KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogError,
                "audio svr sessionID[%d], refused object[%s] owner[%u] mode[%06o] links[%u].", sessionId, path, owner,
                mode, links);
    }
}

}  // namespace

KovAudioSvrInfo::KovAudioSvrInfo()
    : cfg(nullptr), play(nullptr), record(nullptr), hUSS(nullptr), hPlayObj(nullptr), hRecordObj(nullptr)
{
}

KovAudioSvrInfo::~KovAudioSvrInfo()
{
    Uninit();
}

int KovAudioSvrInfo::Init(KovContext* ctx)
{
    cfg = new (std::nothrow) KovAudioSvrCfg();
    if (cfg == nullptr) {
        KOV_LOG("KovAudioSvrInfo::Init", kKovLogError, "audio svr cfg new is null.");
        return kKovErrNoObject;
    }
    cfg->Init();
    if (KovAudioSvrSelectBackend().OpenSession(ctx, this) != kKovOk) {
        KOV_LOG("KovAudioSvrInfo::Init", kKovLogError, "audio svr init wave mapping failed.");
        return kKovErrGeneral;
    }
    if (InitAudioSvrThread(ctx) != kKovOk) {
        KOV_LOG("KovAudioSvrInfo::Init", kKovLogError, "audio svr init thread failed.");
        return kKovErrGeneral;
    }
    return kKovOk;
}

int KovAudioSvrInfo::InitWaveAppMapping(KovContext* ctx)
{
    char playName[kDeviceNameSize];
    char recordName[kDeviceNameSize];
    FillDeviceName(playName, "MixerPlayDevice");
    FillDeviceName(recordName, "MixerRecordDevice");

    int rc = DaxWaveMainMappingCreate(ctx->sessionId, &hUSS);
    if (hUSS == nullptr) {
        KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogError,
                "audio svr sessionID[%d], DaxWaveMainMappingCreate Failed rc[%d].", ctx->sessionId, rc);
        LogRefusal(ctx->sessionId);
        return kKovErrGeneral;
    }
    rc = DaxWaveAppMappingOpen(ctx->sessionId, playName, kDaxWaveDirectionPlay, &hPlayObj);
    if (hPlayObj == nullptr) {
        KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogError,
                "audio svr open playobj failed, sessionID[%d], rc[%d], hUSS[%p], hPlayObj[%p]", ctx->sessionId, rc,
                hUSS, hPlayObj);
        LogRefusal(ctx->sessionId);
        return kKovErrGeneral;
    }
    rc = DaxWaveAppMappingOpen(ctx->sessionId, recordName, kDaxWaveDirectionRecord, &hRecordObj);
    if (hRecordObj == nullptr) {
        KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogError,
                "audio svr open recordobj failed, sessionID[%d], rc[%d], hUSS[%p], hPlayObj[%p], hRecordObj[%p]",
                ctx->sessionId, rc, hUSS, hPlayObj, hRecordObj);
        LogRefusal(ctx->sessionId);
        return kKovErrGeneral;
    }
    KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogInfo,
            "audio svr open ring buf info : sessionID[%d], rc[%d], hUSS[%p], hPlayObj[%p], hRecordObj[%p]",
            ctx->sessionId, rc, hUSS, hPlayObj, hRecordObj);
    // The ring library cannot log: it reports that an open had to put its
    // SIGBUS guard back over a handler installed since (a crash reporter, say).
    const unsigned restores = DaxWaveTakeGuardRestores();
    if (restores != 0) {
        KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogError,
                "audio svr sessionID[%d], ring fault guard restored over another SIGBUS handler [%u] time(s); faults "
                "outside the rings go on to it.",
                ctx->sessionId, restores);
    }
    // Once per process: the rings could not be named in a namespace of the host's user.
    if (DaxWaveTakeNamespaceFallback() != 0) {
        KOV_LOG("KovAudioSvrInfo::InitWaveAppMapping", kKovLogError,
                "audio svr sessionID[%d], rings named under Local\\: this system has no private object namespaces, "
                "so a process of another user may take a ring's name first (the load then fails and names it).",
                ctx->sessionId);
    }
    return kKovOk;
}

int KovAudioSvrInfo::InitAudioSvrThread(KovContext* ctx)
{
    play = new (std::nothrow) KovAudioSvrPlayThread();
    if (play == nullptr) {
        KOV_LOG("KovAudioSvrInfo::InitAudioSvrThread", kKovLogError, "audio svr play thread null.");
        Uninit();
        return kKovErrNoObject;
    }
    if (play->Init(ctx, cfg) != kKovOk) {
        KOV_LOG("KovAudioSvrInfo::InitAudioSvrThread", kKovLogError, "audio svr play thread init failed.");
        Uninit();
        return kKovErrGeneral;
    }
    record = new (std::nothrow) KovAudioSvrRecordThread();
    if (record == nullptr) {
        KOV_LOG("KovAudioSvrInfo::InitAudioSvrThread", kKovLogError, "audio svr record thread null.");
        Uninit();
        return kKovErrNoObject;
    }
    if (record->Init(ctx, cfg) != kKovOk) {
        KOV_LOG("KovAudioSvrInfo::InitAudioSvrThread", kKovLogError, "audio svr record thread init failed.");
        Uninit();
        return kKovErrGeneral;
    }
    return kKovOk;
}

void KovAudioSvrInfo::Uninit()
{
    delete play;
    play = nullptr;
    delete record;
    record = nullptr;
    delete cfg;
    cfg = nullptr;
}

/*
 * Builds and tears down a session's audio objects in order of dependency: the configuration, the
 * back-end's handles, the play worker and last the record worker. Both workers are given the
 * configuration's pointer, so it has to outlive them. A failure while the workers are made
 * releases everything at once, whereas an earlier one leaves the configuration to Uninit or the
 * destructor.
 */
#include "KovAudioServerInfo.h"

#include <new>

#include "KovAudioServerBackend.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPlay.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerRecord.h"
#include "KovAudioServerResult.h"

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
    // Comes before the workers because the play thread reads the play handle from its first pass
    // on.
    if (KovAudioSvrSelectBackend().OpenSession(ctx, this) != kKovOk) {
        KOV_LOG("KovAudioSvrInfo::Init", kKovLogError, "audio svr init wave mapping failed.");
        return kKovErrGeneral;
    }
    // On failure Uninit has already run inside the call, so GetCfg(), GetPlay() and GetRecord()
    // return null afterwards.
    if (InitAudioSvrThread(ctx) != kKovOk) {
        KOV_LOG("KovAudioSvrInfo::Init", kKovLogError, "audio svr init thread failed.");
        return kKovErrGeneral;
    }
    return kKovOk;
}

void KovAudioSvrInfo::SetWaveObjs(void* mainObj, void* playObj, void* recordObj)
{
    hUSS = mainObj;
    hPlayObj = playObj;
    hRecordObj = recordObj;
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
        // The play thread is already running at this point; Uninit stops it before the
        // configuration it reads is deleted.
        Uninit();
        return kKovErrGeneral;
    }
    return kKovOk;
}

void KovAudioSvrInfo::Uninit()
{
    // The pointers are set to null so that a second call, such as the destructor's after a failed
    // Init, deletes nothing.
    delete play;
    play = nullptr;
    delete record;
    record = nullptr;
    delete cfg;
    cfg = nullptr;
}

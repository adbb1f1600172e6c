#include "KovAudioServerRingBackend.h"

#include <cstring>

#include "DaxWaveMapping.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerResult.h"

namespace {

constexpr size_t kDeviceNameSize = 256;
// The open's log lines keep the name of the step they describe.
constexpr const char* kOpenLogName = "KovAudioSvrInfo::InitWaveAppMapping";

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
        KOV_LOG(kOpenLogName, kKovLogError,
                "audio svr sessionID[%d], refused object[%s] owner[%u] mode[%06o] links[%u].", sessionId, path, owner,
                mode, links);
    }
}

// The ring library cannot log: it reports that an open had to put its SIGBUS
// guard back over a handler installed since (a crash reporter, say).
void LogGuardRestores(int sessionId)
{
    const unsigned restores = DaxWaveTakeGuardRestores();
    if (restores != 0) {
        KOV_LOG(kOpenLogName, kKovLogError,
                "audio svr sessionID[%d], ring fault guard restored over another SIGBUS handler [%u] time(s); faults "
                "outside the rings go on to it.",
                sessionId, restores);
    }
}

// Once per process: the rings could not be named in a namespace of the host's user.
void LogNamespaceFallback(int sessionId)
{
    if (DaxWaveTakeNamespaceFallback() != 0) {
        KOV_LOG(kOpenLogName, kKovLogError,
                "audio svr sessionID[%d], rings named under Local\\: this system has no private object namespaces, "
                "so a process of another user may take a ring's name first (the load then fails and names it).",
                sessionId);
    }
}

// Opens the main object and both rings into `objs` (main, play, record); true
// when all three opened. Each failure is logged with what had opened by then.
bool OpenRings(int sessionId, void* objs[3])
{
    char playName[kDeviceNameSize];
    char recordName[kDeviceNameSize];
    FillDeviceName(playName, "MixerPlayDevice");
    FillDeviceName(recordName, "MixerRecordDevice");

    int rc = DaxWaveMainMappingCreate(sessionId, &objs[0]);
    if (objs[0] == nullptr) {
        KOV_LOG(kOpenLogName, kKovLogError, "audio svr sessionID[%d], DaxWaveMainMappingCreate Failed rc[%d].",
                sessionId, rc);
        LogRefusal(sessionId);
        return false;
    }
    rc = DaxWaveAppMappingOpen(sessionId, playName, kDaxWaveDirectionPlay, &objs[1]);
    if (objs[1] == nullptr) {
        KOV_LOG(kOpenLogName, kKovLogError,
                "audio svr open playobj failed, sessionID[%d], rc[%d], hUSS[%p], hPlayObj[%p]", sessionId, rc, objs[0],
                objs[1]);
        LogRefusal(sessionId);
        return false;
    }
    rc = DaxWaveAppMappingOpen(sessionId, recordName, kDaxWaveDirectionRecord, &objs[2]);
    if (objs[2] == nullptr) {
        KOV_LOG(kOpenLogName, kKovLogError,
                "audio svr open recordobj failed, sessionID[%d], rc[%d], hUSS[%p], hPlayObj[%p], hRecordObj[%p]",
                sessionId, rc, objs[0], objs[1], objs[2]);
        LogRefusal(sessionId);
        return false;
    }
    KOV_LOG(kOpenLogName, kKovLogInfo,
            "audio svr open ring buf info : sessionID[%d], rc[%d], hUSS[%p], hPlayObj[%p], hRecordObj[%p]", sessionId,
            rc, objs[0], objs[1], objs[2]);
    return true;
}

}  // namespace

const KovAudioSvrRingBackend& KovAudioSvrRingBackend::Instance()
{
    static const KovAudioSvrRingBackend backend;
    return backend;
}

int KovAudioSvrRingBackend::OpenSession(KovContext* ctx, KovAudioSvrInfo* info) const
{
    void* objs[3] = {nullptr, nullptr, nullptr};
    const bool opened = OpenRings(ctx->sessionId, objs);
    info->SetWaveObjs(objs[0], objs[1], objs[2]);
    if (!opened) {
        return kKovErrGeneral;
    }
    LogGuardRestores(ctx->sessionId);
    LogNamespaceFallback(ctx->sessionId);
    return kKovOk;
}

// The formats keep their built-in values; the policy switches three of them.
int KovAudioSvrRingBackend::LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader readPolicy) const
{
    return readPolicy(info);
}

// Drops microphone PCM not yet read by the device, then playback PCM not yet sent.
void KovAudioSvrRingBackend::OnConnect(KovContext* /*ctx*/, KovAudioSvrInfo* info) const
{
    DropRecordedPcm(info->GetRecordObj());
    DropPlayData(info->GetPlayObj());
}

void KovAudioSvrRingBackend::OnDisconnect(KovContext* ctx, KovAudioSvrInfo* info) const
{
    OnConnect(ctx, info);
}

bool KovAudioSvrRingBackend::PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const
{
    DaxWaveAppMappingDataOfBuffer(playObj, avail);
    return *avail >= packetLen;
}

unsigned KovAudioSvrRingBackend::PlayBurstPackets(uint32_t packetLen) const
{
    if (packetLen == 0) {
        return 0;
    }
    const unsigned packets = kDaxWaveRingCapacity / packetLen;
    return packets > 0 ? packets : 1;
}

int KovAudioSvrRingBackend::ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const
{
    if (in.avail < in.packetLen || !PlayPacketFits(in.packetLen, in.capacity)) {
        out->written = 0;
        out->len = 0;
        out->failure = KovAudioSvrPlayReadResult::kNotRead;  // never read a packet that the buffer cannot hold
        return kKovErrGeneral;
    }
    unsigned got = 0;
    const int rc = DaxWaveAppMappingRead(in.playObj, in.buf, in.packetLen, &got);
    // A ring read writes at most the bytes asked for.
    out->written = in.packetLen;
    out->len = static_cast<int>(got);
    if (got != in.packetLen) {
        // The ring said a packet was there: only a damaged ring (its other
        // side rewrote it) or its removal reads short.
        out->failure = KovAudioSvrPlayReadResult::kShortRingRead;
        out->sourceRc = rc;
        return kKovErrGeneral;
    }
    return kKovOk;
}

void KovAudioSvrRingBackend::DropPlayData(void* playObj) const
{
    DaxWaveAppMappingReadPositionEqualToWritePosition(playObj);
}

unsigned KovAudioSvrRingBackend::RecordBacklog(void* recordObj) const
{
    unsigned level = 0;
    DaxWaveAppMappingDataOfBuffer(recordObj, &level);
    return level;
}

bool KovAudioSvrRingBackend::ShiftRecordStatus(void* recordObj, unsigned pair[2]) const
{
    DaxWaveAppMappingGetWaveStatus(recordObj, pair);
    return true;
}

void KovAudioSvrRingBackend::DropRecordedPcm(void* recordObj) const
{
    DaxWaveAppMappingWritePositionEqualToReadPosition(recordObj);
}

void KovAudioSvrRingBackend::DropRecordData(void* recordObj) const
{
    DropRecordedPcm(recordObj);
    DaxWaveAppMappingSetWaveStatus(recordObj, 0);
}

void KovAudioSvrRingBackend::WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const
{
    unsigned written = 0;
    DaxWaveAppMappingWrite(recordObj, pcm, size, &written);
}

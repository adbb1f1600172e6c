/*
 * Turns the device's recording status into start and stop commands for the client, and the
 * client's audio packets into PCM for the device. A worker polls the status about once a second,
 * while HandleData runs on the thread that delivers a packet and checks, decodes, converts if
 * needed and writes it. Init prepares the buffer, converter and decoders before it starts the
 * worker. The two paths meet at the back-end's record object; the command pair has its own lock,
 * and the decoding state belongs to the packet path.
 */
#include "KovAudioServerRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KovAudioCodec.h"
#include "KovAudioServerBackend.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerConverter.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPacket.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerResult.h"
#include "KovAudioServerTelemetry.h"
#include "KovAudioServerWorker.h"

namespace {

// A status change can therefore wait about a second before the client hears of it.
constexpr int kPassSleepMs = 1000;

// Gives null when the session has no record, which callers turn into a null record object or
// kKovErrNoObject.
KovAudioSvrInfo* Info(KovContext* ctx)
{
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    return data != nullptr ? data->info : nullptr;
}

uint32_t SessionEvent(KovContext* ctx)
{
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    return data != nullptr ? data->sessionEvent.load() : 0;
}

}  // namespace

// Frame sizes of 0 switch off the whole-frame check in HandleData until Init computes them.
KovAudioSvrRecordThread::KovAudioSvrRecordThread()
    : RecordCmd(0), backup_RecordCmd(0), hRecordObj(nullptr), decoder(nullptr), rsDecoder(nullptr), cfg(nullptr),
      running(false), rsPacket(false), m_frameBytes(0), m_rsFrameBytes(0)
{
}

// The worker is joined first because ThreadMain uses this object until it returns; the join can
// last for one whole final pass. Deleting a decoder that was never created does nothing.
KovAudioSvrRecordThread::~KovAudioSvrRecordThread()
{
    KovAudioSvrStopWorker(thread, running, m_stop);
    delete decoder;
    decoder = nullptr;
    delete rsDecoder;
    rsDecoder = nullptr;
}

int KovAudioSvrRecordThread::Init(KovContext* ctx, KovAudioSvrCfg* config)
{
    if (ctx == nullptr || config == nullptr) {
        KOV_LOG("KovAudioSvrRecordThread::Init", kKovLogError, "input is null.");
        return kKovErrNoObject;
    }
    cfg = config;
    // Fresh zero pages: only the part that decoders write ever becomes resident.
    if (!m_decodeBuf.Allocate(kKovDecodeBufSize)) {
        KOV_LOG("KovAudioSvrRecordThread::Init", kKovLogError, "malloc ERROR");
        return kKovErrNoObject;
    }
    KovAudioSvrInfo* info = Info(ctx);
    // A missing record object does not fail Init; the null pointer is handed to the back-end calls
    // as it is.
    hRecordObj = info != nullptr ? info->GetRecordObj() : nullptr;
    const AudioSvrCfgInfo c = cfg->GetInfo();
    m_frameBytes = KovAudioSvrFrameBytes(c.recordFormat, c.recordChannels);
    m_rsFrameBytes = KovAudioSvrFrameBytes(c.recordFormat, kKovRsChannels);
    CreateResample();
    // The result is not checked, so a session without a working codec still starts its worker and
    // follows the recording status. HandleData answers packets whose decoder is missing with
    // kKovErrNoCodec.
    InitCodec(cfg);
    // Started last, so that the worker finds every field above already set. The lambda keeps the
    // bare ctx and this pointers, so both must outlive the worker.
    if (!KovAudioSvrStartWorker(thread, running, m_stop, KovAudioSvrMakeWorkerName("kovcmd", ctx->sessionId),
                                [this, ctx] { ThreadMain(ctx); })) {
        KOV_LOG("KovAudioSvrRecordThread::Init", kKovLogError, "audio svr cmd thread start failed.");
        return kKovErrGeneral;
    }
    return kKovOk;
}

// Both values change under one lock, so a reader cannot see the new command beside the old backup.
void KovAudioSvrRecordThread::SetRecordCmd(unsigned recordCmd, unsigned backup)
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    RecordCmd = recordCmd;
    backup_RecordCmd = backup;
}

// Both pointers must be valid; they are written without a check.
void KovAudioSvrRecordThread::GetRecordCmd(unsigned* recordCmd, unsigned* backup)
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    *recordCmd = RecordCmd;
    *backup = backup_RecordCmd;
}

void KovAudioSvrRecordThread::ThreadMain(KovContext* ctx)
{
    KOV_LOG("KovAudioSvrRecordThread::ThreadMain", kKovLogInfo, "audio svr cmd thread begin. sessionid[%d].",
            ctx->sessionId);
    // Every sleep is followed by a pass, and the loop ends only after a pass
    // that began with `running` already cleared. So whenever the destructor
    // comes (before the first sleep, during one, or during a pass), a status
    // change made before it is seen by a pass that the join waits for. The
    // sleep is woken early only by the destructor.
    for (;;) {
        m_stop.Sleep(kPassSleepMs);
        const bool last = !running;
        // Pass stands first in the condition because short-circuit evaluation would otherwise skip
        // the final pass when `last` is true.
        if (!Pass(ctx) || last) {
            break;
        }
    }
    KOV_LOG("KovAudioSvrRecordThread::ThreadMain", kKovLogInfo, "audio svr cmd thread exit");
}

// Returns false only after a logout, which ends the worker. In other cases it either follows the
// device status or, when the client is away or recording is disabled, discards what the device
// holds. moduleData must stay set while the worker runs, as it is used here without a null check.
bool KovAudioSvrRecordThread::Pass(KovContext* ctx)
{
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    // Flag, event and configuration are each read once, so that one pass decides on one set of
    // values; a change made meanwhile counts from the next pass.
    const uint8_t connected = data->connected;
    const uint32_t event = data->sessionEvent;
    KovAudioSvrInfo* info = data->info;
    void* hObj = info != nullptr ? info->GetRecordObj() : nullptr;
    const AudioSvrCfgInfo c = cfg->GetInfo();
    if (event == static_cast<uint32_t>(kKovMsgClientLogout)) {
        return false;
    }
    if (event != static_cast<uint32_t>(kKovMsgClientDisconnect) && connected != 0 && c.audioEn != 0 &&
        c.recordEn != 0) {
        CheckRecordingSwitch(ctx);
        return true;
    }
    // Forgets the last command, so that the comparison starts again from 0 once recording is
    // possible.
    SetRecordCmd(0, 0);
    KovAudioSvrSelectBackend().DropRecordData(hObj);
    return true;
}

// When the backlog reaches kKovRecordOverflowBytes, the data is discarded and the client is told
// to stop. A backlog one byte below the limit is left alone.
void KovAudioSvrRecordThread::CheckOverflow(KovContext* ctx, const KovAudioSvrBackend& backend, uint32_t event)
{
    if (backend.RecordBacklog(hRecordObj) < kKovRecordOverflowBytes) {
        return;
    }
    // Zeroed before the status check of the same pass, which then compares against 0 and not
    // against the command from before the overflow.
    SetRecordCmd(0, 0);
    backend.DropRecordData(hRecordObj);
    KOV_LOG("KovAudioSvrRecordThread::CheckRecordingSwitch", kKovLogInfo,
            "sessionID[%d] : sendRecordCmd[%d] : RECORD_CMD_STOP", ctx->sessionId, kKovMsgRecordStop);
    SendRecordCmd(ctx, kKovMsgRecordStop, event, "[iSessionID=%d]Send:RecordCmd=%d,iRet=%d,SessionStatus=%d");
}

// Sends one command and counts it in the telemetry only if it went out. failLine must be a format
// with four integer fields, filled in this order: session id, record command, result, session
// event.
void KovAudioSvrRecordThread::SendRecordCmd(KovContext* ctx, int command, uint32_t event, const char* failLine)
{
    KovAudioSvrInfo* info = Info(ctx);
    KovAudioSvrCfg* sessionCfg = info != nullptr ? info->GetCfg() : nullptr;
    const int r = sessionCfg != nullptr ? sessionCfg->SendCmd(ctx, command) : kKovErrNoObject;
    if (r == kKovOk) {
        KovAudioSvrTelemetry& telemetry = KovAudioSvrSessionTelemetry(ctx);
        command == kKovMsgRecordStart ? telemetry.RecordStarted() : telemetry.RecordStopped();
    }
    if (r != kKovOk) {
        // A command that failed is not remembered as sent: with the pair back at 0, a device
        // status that stays at 1 can count as a change again on the next pass. The log line prints
        // this 0 as the record command.
        SetRecordCmd(0, 0);
        KOV_LOG("KovAudioSvrRecordThread::CheckRecordingSwitch", kKovLogError, failLine, ctx->sessionId, 0, r,
                static_cast<int>(event));
    }
}

// Lets the back-end shift a copy of the pair, stores the result and reports whether its two values
// differ. The outputs are written only when it returns true.
bool KovAudioSvrRecordThread::TakeStatusChange(const KovAudioSvrBackend& backend, int* command, unsigned* backup,
                                               unsigned* current)
{
    // Held from the read to the write-back, so that a concurrent SetRecordCmd is not overwritten
    // by a stale pair. The back-end call runs under this lock and must not come back to
    // SetRecordCmd or GetRecordCmd, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_statusLock);
    unsigned pair[2] = {RecordCmd, backup_RecordCmd};
    if (!backend.ShiftRecordStatus(hRecordObj, pair)) {
        return false;
    }
    RecordCmd = pair[0];
    backup_RecordCmd = pair[1];
    // Equal values mean nothing new to send. A pair of 1 and backup 0 gives a start, 0 and backup
    // 1 gives a stop; a new value other than 1 is also sent as a stop.
    if (backup_RecordCmd == RecordCmd) {
        return false;
    }
    *command = RecordCmd == 1 ? kKovMsgRecordStart : kKovMsgRecordStop;
    *backup = backup_RecordCmd;
    *current = RecordCmd;
    return true;
}

void KovAudioSvrRecordThread::CheckRecordingSwitch(KovContext* ctx)
{
    const KovAudioSvrBackend& backend = KovAudioSvrSelectBackend();
    const uint32_t event = SessionEvent(ctx);
    // Runs first because it may reset the pair that TakeStatusChange is about to shift.
    CheckOverflow(ctx, backend, event);

    int command = 0;
    unsigned backup = 0;
    unsigned current = 0;
    if (!TakeStatusChange(backend, &command, &backup, &current)) {
        return;
    }
    KOV_LOG("KovAudioSvrRecordThread::CheckRecordingSwitch", kKovLogInfo,
            "sessionID[%d] backup_RecordCmd=%d ==> RecordCmd=%d,SendRecordCmd=%d(%s)", ctx->sessionId,
            static_cast<int>(backup), static_cast<int>(current), command,
            command == kKovMsgRecordStart ? "Start" : "Stop");
    // PCM left from before the switch must not be heard as part of the new recording. It is
    // dropped again after the send, because HandleData can write more on the host thread in the
    // meantime.
    backend.DropRecordedPcm(hRecordObj);
    SendRecordCmd(ctx, command, event, "ERROR:[iSessionID=%d]Send:RecordCmd=%d,ret=%d,SessionStatus=%d");
    backend.DropRecordedPcm(hRecordObj);
}

// Opens the conversion from the fixed kKovRs format to the session's record format. A failure is
// only logged: HandleData later refuses the packets that need conversion, while packets already in
// the session format do without it.
void KovAudioSvrRecordThread::CreateResample()
{
    const AudioSvrCfgInfo c = cfg->GetInfo();
    const KovAudioSvrConverter::OpenResult opened =
        m_converter.Open({kKovRsChannels, kKovRsSampleRate, c.recordChannels, c.recordSamples});
    if (opened != KovAudioSvrConverter::kOpened) {
        KOV_LOG_CONVERTER_OPEN("KovAudioSvrRecordThread::CreateResample", opened);
    }
}

// Creates two decoders for the same codec, one for the fixed kKovRs format and one for the
// session's. Call it once per object, as the pointers are overwritten without deleting what they
// held. The fixed-format decoder comes first, and a failure there returns with `decoder` still
// null.
int KovAudioSvrRecordThread::InitCodec(KovAudioSvrCfg* config)
{
    if (config == nullptr) {
        KOV_LOG("KovAudioSvrRecordThread::InitCodec", kKovLogError, "input is null.");
        return kKovErrGeneral;
    }
    const AudioSvrCfgInfo c = config->GetInfo();
    rsDecoder = KovAudioCodecFactory::CreateDecoder(c.recordCodec);
    if (rsDecoder == nullptr) {
        return kKovErrNoCodec;
    }
    int rc = rsDecoder->Init(c.recordFormat, kKovRsChannels, kKovRsSampleRate);
    if (rc != 0) {
        KOV_LOG("KovAudioSvrRecordThread::InitCodec", kKovLogError, "audio svr init rs codec failed rc[%d].", rc);
        return rc;
    }
    KOV_LOG("KovAudioSvrRecordThread::InitCodec", kKovLogInfo,
            "audio svr begin init codec, channels[%d], fmt[%d], sampleRate[%d] sampleNum[%d] codec[%d].",
            static_cast<int>(c.recordChannels), static_cast<int>(c.recordFormat), c.recordSamples,
            KovAudioSvrSamplesPerPacket(c.recordSamTimes, c.recordSamples), c.recordCodec);
    decoder = KovAudioCodecFactory::CreateDecoder(c.recordCodec);
    if (decoder == nullptr) {
        return kKovErrNoCodec;
    }
    rc = decoder->Init(c.recordFormat, c.recordChannels, c.recordSamples);
    if (rc == 0) {
        KOV_LOG("KovAudioSvrRecordThread::InitCodec", kKovLogInfo, "audio svr init codec success rc[%d].", 0);
        return kKovOk;
    }
    KOV_LOG("KovAudioSvrRecordThread::InitCodec", kKovLogError, "audio svr init codec failed rc[%d].", rc);
    return rc;
}

// Takes one client packet through policy, length, parsing, decoding, frame check and optional
// conversion to the device. Calls must not overlap, because the decode buffer, the converter and
// rsPacket are reused from packet to packet.
int KovAudioSvrRecordThread::HandleData(KovContext* ctx, const unsigned char* payload, unsigned len)
{
    if (ctx == nullptr || payload == nullptr || m_decodeBuf.Data() == nullptr) {
        KOV_LOG("KovAudioSvrRecordThread::HandleData", kKovLogError, "input is null.");
        return kKovErrGeneral;
    }
    // The policy in force keeps microphone audio out of the session, whatever
    // the client was asked to do: dropped before anything of it is read.
    KovAudioSvrTelemetry& telemetry = KovAudioSvrSessionTelemetry(ctx);
    // A drop by policy returns kKovOk, so the caller does not see it as an error. The setting is
    // read for every packet, so a change applies from the next one.
    if (!RecordingAllowed()) {
        telemetry.MicDropped(KovAudioSvrMicDrop::kPolicy);
        return kKovOk;
    }
    // The one handler that reads a payload: never past what a frame can carry,
    // since the host's buffer is not known to be any larger.
    if (len > kKovMsgPayloadCap) {
        // The limiter decides only about the log line; the packet is counted and refused either
        // way.
        if (BadPacketLineAllowed(ctx, kKovLogDetail)) {
            KOV_LOG("KovAudioSvrRecordThread::HandleData", kKovLogDetail,
                    "sessionID[%d], audio data len[%u] above the payload limit[%u], dropped.", ctx->sessionId, len,
                    kKovMsgPayloadCap);
        }
        telemetry.MicDropped(KovAudioSvrMicDrop::kLength);
        return kKovErrGeneral;
    }
    const KovAudioPacketParsed packet = KovAudioPacketParse(payload, len, KovAudioPacketCheck::kMarkerOnly);
    if (packet.verdict != KovAudioPacketVerdict::kOk) {
        telemetry.MicDropped(KovAudioSvrMicDrop::kLength);
        if (BadPacketLineAllowed(ctx, kKovLogDetail)) {
            KOV_LOG("KovAudioSvrRecordThread::HandleData", kKovLogDetail, "audio data too short, len[%u].", len);
        }
        return kKovErrGeneral;  // no codec output to decode
    }
    unsigned outLen = 0;
    // Removes what the previous packet left. The MarkWritten and MarkUnknown calls below tell it
    // how much of the buffer that can be.
    m_decodeBuf.Clear();
    // The marker picks the decoder here, and further down the frame size and whether the PCM is
    // converted.
    rsPacket = packet.header.marker == kKovPacketMarkerRs;
    AudioDecoder* dec = rsPacket ? rsDecoder : decoder;
    if (dec == nullptr) {
        telemetry.MicDropped(KovAudioSvrMicDrop::kDecode);
        return kKovErrNoCodec;
    }
    const int decoded = dec->Decode(packet.codec, packet.codecBytes, m_decodeBuf.Data(), kKovDecodeBufSize, &outLen);
    // A decoder that succeeds writes only the outLen bytes it reports; after a
    // failure nothing is known of the buffer, so the next packet clears it all.
    const bool ok = decoded >= 0 && outLen <= kKovDecodeBufSize;
    // A reported length above the buffer size counts as a failure even if the decoder returned
    // success, so that no later step reads past the end.
    if (!ok) {
        m_decodeBuf.MarkUnknown();
        telemetry.MicDropped(KovAudioSvrMicDrop::kDecode);
        return kKovErrGeneral;
    }
    m_decodeBuf.MarkWritten(outLen);
    // Only whole frames go to the device: a cut frame would shift every
    // sample after it into the wrong channel.
    const unsigned frameBytes = rsPacket ? m_rsFrameBytes : m_frameBytes;
    // With 4-byte frames, 1920 bytes pass, while 1922 leave a remainder of 2 and are dropped. A
    // frame size of 0 skips the check, which also avoids a division by zero.
    if (frameBytes > 0 && outLen % frameBytes != 0) {
        if (BadPacketLineAllowed(ctx, kKovLogDetail)) {
            KOV_LOG("KovAudioSvrRecordThread::HandleData", kKovLogDetail,
                    "sessionID[%d], audio data pcm len[%u] is not a whole number of %u-byte frames, dropped.",
                    ctx->sessionId, outLen, frameBytes);
        }
        telemetry.MicDropped(KovAudioSvrMicDrop::kFrames);
        return kKovErrGeneral;
    }
    const char* pcm = m_decodeBuf.Data();
    unsigned size = outLen;
    if (rsPacket) {
        // Goes in as the room for converted bytes and comes back as the number produced.
        int rsLen = static_cast<int>(kKovRsBufSize);
        if (!m_converter.Ready()) {
            if (BadPacketLineAllowed(ctx, kKovLogError)) {
                KOV_LOG("KovAudioSvrRecordThread::HandleData", kKovLogError, "m_resampleHandle is null");
            }
            telemetry.MicDropped(KovAudioSvrMicDrop::kConvert);
            return kKovErrNoCodec;
        }
        const int r = m_converter.Convert(m_decodeBuf.Data(), static_cast<int>(outLen), &rsLen);
        if (r != 0) {
            if (BadPacketLineAllowed(ctx, kKovLogError)) {
                KOV_LOG("KovAudioSvrRecordThread::HandleData", kKovLogError,
                        "audio play resample failed, outSize[%d], rsBufSize[%d]", static_cast<int>(outLen), rsLen);
            }
            telemetry.MicDropped(KovAudioSvrMicDrop::kConvert);
            return r;
        }
        // From here both kinds of packet share one path, with pcm and size describing either the
        // converter's output or the decoder's.
        pcm = m_converter.Output();
        size = static_cast<unsigned>(rsLen);
    }
    if (WaveDataToPcm(ctx, pcm, size) != kKovOk) {
        return kKovErrGeneral;
    }
    telemetry.MicDecoded();
    return kKovOk;
}

// Uses cfg unchecked: HandleData tests the decode buffer first, and Init sets cfg before it
// allocates that buffer. Pass applies the same two switches to the worker.
bool KovAudioSvrRecordThread::RecordingAllowed() const
{
    const AudioSvrCfgInfo c = cfg->GetInfo();
    return c.audioEn != 0 && c.recordEn != 0;
}

// One limiter serves all the bad-packet lines of HandleData, so different faults draw on the same
// allowance.
bool KovAudioSvrRecordThread::BadPacketLineAllowed(KovContext* ctx, int level)
{
    return m_badPacketLog.AllowLine("KovAudioSvrRecordThread::HandleData", level, ctx->sessionId);
}

int KovAudioSvrRecordThread::WaveDataToPcm(KovContext* ctx, const char* pcm, unsigned size)
{
    if (ctx == nullptr) {
        KOV_LOG("KovAudioSvrRecordThread::WaveDataToPcm", kKovLogError, "input  ctx is null.");
        return kKovErrGeneral;
    }
    // The write reports nothing back, so kKovOk means that the PCM was handed over, not that the
    // device took all of it. An empty packet arrives here with size 0.
    KovAudioSvrSelectBackend().WriteRecordedPcm(hRecordObj, pcm, size);
    return kKovOk;
}

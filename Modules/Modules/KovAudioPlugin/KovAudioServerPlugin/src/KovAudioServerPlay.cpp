/*
 * Runs a session's play worker, which takes PCM from the selected back-end, encodes it and sends
 * it as host messages. ThreadMain polls the session state and either hands the pass to
 * ProcessPcmData or drops what is queued and sleeps. For each packet GetPcmData reads the PCM,
 * asks whether the metrics route is on, converts to 16 kHz mono if so, then encodes and sends. The
 * answer stays in rtsaActive, which selects the encoder, the packet marker and the message target,
 * so the query must precede EncodeData and SendData. The query and the packet share sendBuf.
 */
#include "KovAudioServerPlay.h"

#include <chrono>
#include <cstring>
#include <new>

#include "KovAudioCodec.h"
#include "KovAudioServerBackend.h"
#include "KovAudioServerCfg.h"
#include "KovAudioServerCodecQuery.h"
#include "KovAudioServerConverter.h"
#include "KovAudioServerInfo.h"
#include "KovAudioServerLog.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioServerResult.h"
#include "KovAudioServerTelemetry.h"
#include "KovAudioServerWorker.h"
#include "KovAudioWire.h"
#include "KovDateTime.h"
#include "KovModuleFramework.h"

namespace {

// Bounds a pass, so that the loop gets back to the session state and the telemetry report even
// when the queue stays full.
constexpr int kMaxPacketsPerPass = 10;
constexpr int64_t kKovPlayPeriodMs = 20;  // the packet period when the configuration gives none
// A starved pass makes one check after a sleep of 5 ms, so 2000 checks in a row take about 10
// seconds.
constexpr uint32_t kStarvedChecksBeforeDiscard = 2000;
constexpr int kActiveSleepMs = 5;
constexpr int kIdleSleepMs = 100;
constexpr int kDiscardSleepMs = 10;
// Room for the two answer bytes, enable and avl, that IsRtsaEnable reads back from the same
// buffer.
constexpr uint32_t kQueryLength = 2;

void* PlayObj(KovContext* ctx)
{
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    return data != nullptr && data->info != nullptr ? data->info->GetPlayObj() : nullptr;
}

// One packet earned per packet period less 2 %, so that a device whose clock
// runs a little faster than ours is never held back.
std::chrono::nanoseconds BudgetInterval(int32_t packetMs)
{
    // For 20 ms this gives 1000000000 / 51 = 19607843 ns, or about 51 packets earned per second
    // where 50 are due. The multiplication has to come first, as 50 / 51 alone is 0 in integers.
    const int64_t ms = packetMs > 0 ? packetMs : kKovPlayPeriodMs;
    return std::chrono::nanoseconds(ms * 1000000 * 50 / 51);
}

}  // namespace

// The signed byte count is returned as unsigned; Init casts it back to tell a negative count from
// a length that is merely too large.
uint32_t KovAudioSvrPlayPacketLength(const AudioSvrCfgInfo& c)
{
    return static_cast<uint32_t>(KovAudioSvrPlayPacketBytes32(c));
}

// Takes the telemetry that belongs to a null context, so that m_telemetry points somewhere before
// Init sets the session's own. The budget with a burst of 0 holds only until Init builds the real
// one.
KovAudioSvrPlayThread::KovAudioSvrPlayThread()
    : sendBuf(nullptr), encoder(nullptr), idleCount(0), cfg(nullptr), running(false), m_eachPkgLen(0), rtsaActive(true),
      rsEncoder(nullptr), m_sessionId(0), m_budget(0, std::chrono::milliseconds(kKovPlayPeriodMs)), m_budgeted(false),
      m_telemetry(&KovAudioSvrSessionTelemetry(nullptr))
{
}

KovAudioSvrPlayThread::~KovAudioSvrPlayThread()
{
    // The worker has to stop first, since it uses the encoders and sendBuf until it returns.
    KovAudioSvrStopWorker(thread, running, m_stop);
    delete encoder;
    encoder = nullptr;
    delete[] sendBuf;
    sendBuf = nullptr;
    delete rsEncoder;
    rsEncoder = nullptr;
}

// On failure what was allocated stays in the members for the destructor, so the caller only has to
// delete the object.
int KovAudioSvrPlayThread::Init(KovContext* ctx, KovAudioSvrCfg* config)
{
    if (ctx == nullptr || config == nullptr) {
        KOV_LOG("KovAudioSvrPlayThread::Init", kKovLogError, "input is null.");
        return kKovErrNoObject;
    }
    cfg = config;
    m_sessionId = ctx->sessionId;
    m_telemetry = &KovAudioSvrSessionTelemetry(ctx);
    sendBuf = new (std::nothrow) unsigned char[kKovMsgBufSize];
    if (sendBuf == nullptr) {
        KOV_LOG("KovAudioSvrPlayThread::Init", kKovLogError, "audio svr play thread new failed.");
        return kKovErrNoObject;
    }
    // The packet length and the pacing both come from this one copy, so they describe the same
    // configuration.
    const AudioSvrCfgInfo c = cfg->GetInfo();
    m_eachPkgLen = KovAudioSvrPlayPacketLength(c);
    const bool pcmOk = m_pcmBuf.Allocate(kKovPlayPcmBufSize);
    if (!pcmOk || !m_encBuf.Allocate(kKovPacketBufSize)) {
        KOV_LOG("KovAudioSvrPlayThread::Init", kKovLogError, "malloc ERROR");
        return kKovErrNoObject;
    }
    // A back-end that paces its own reads gives 0, as the device library's does; m_budgeted is
    // then false and ProcessPcmData never asks the bucket.
    const unsigned burst = KovAudioSvrSelectBackend().PlayBurstPackets(m_eachPkgLen);
    m_budget = KovAudioSvrTokenBucket(burst, BudgetInterval(c.playSamTimes));
    m_budgeted = burst > 0;
    // A length that is negative as a signed count comes from an unknown format, logged by the configuration.
    if (!KovAudioSvrSelectBackend().PlayPacketFits(m_eachPkgLen, kKovPlayPcmBufSize) &&
        static_cast<int32_t>(m_eachPkgLen) > 0) {
        KOV_LOG("KovAudioSvrPlayThread::Init", kKovLogError,
                "audio svr packet length[%u] exceeds pcm buffer[%u], no packet will be read.", m_eachPkgLen,
                kKovPlayPcmBufSize);
    }
    // The lambda keeps the bare ctx pointer, so the context has to live until the destructor has
    // stopped the thread.
    if (!KovAudioSvrStartWorker(thread, running, m_stop, KovAudioSvrMakeWorkerName("kovplay", ctx->sessionId),
                                [this, ctx] { ThreadMain(ctx); })) {
        KOV_LOG("KovAudioSvrPlayThread::Init", kKovLogError, "audio svr play thread start failed.");
        return kKovErrGeneral;
    }
    CreateResample();
    InitCodec();
    KOV_LOG("KovAudioSvrPlayThread::Init", kKovLogError, "audio svr play init success, m_eachPkgLen[%d].",
            static_cast<int>(m_eachPkgLen));
    return kKovOk;
}

void KovAudioSvrPlayThread::ThreadMain(KovContext* ctx)
{
    auto* data = static_cast<AudioSvrPluginData*>(ctx->moduleData);
    KOV_LOG("KovAudioSvrPlayThread::ThreadMain", kKovLogInfo, "audio svr play thread begin.sessionId[%d] moduleId[%d]",
            ctx->sessionId, ctx->moduleId);
    while (running) {
        // The sleep stands at the top so that the continue after a processing pass is paced by it
        // too.
        KovSleep(kActiveSleepMs);
        // Read before the state: a connect after this read ends the idle sleep below.
        const uint32_t wakes = m_stop.Wakes();
        const uint32_t event = data->sessionEvent;
        const uint8_t connected = data->connected;
        KovAudioSvrInfo* info = data->info;
        void* hPlayObj = info != nullptr ? info->GetPlayObj() : nullptr;
        // Copied anew at each pass, so that audioEn and playEn follow a configuration reloaded at
        // a connect.
        const AudioSvrCfgInfo c = cfg->GetInfo();
        // Tested before connected, which a logout leaves as it was; otherwise playback would go on
        // after it.
        if (event == static_cast<uint32_t>(kKovMsgClientLogout)) {
            break;
        }
        // Placed ahead of the audio switches, so that reports continue for a connected client
        // whose playback is turned off.
        if (connected != 0 && event == static_cast<uint32_t>(kKovMsgClientConnect)) {
            ReportTelemetry(false);
        }
        if (event != static_cast<uint32_t>(kKovMsgClientDisconnect) && connected != 0 && c.audioEn != 0 &&
            c.playEn != 0) {
            ProcessPcmData(ctx);
            continue;
        }
        // Counted before the drop below, while the back-end can still tell how much is queued.
        // What is dropped with no client connected is not counted.
        if (connected != 0) {
            CountIdleDiscard(hPlayObj);
        }
        KovAudioSvrSelectBackend().DropPlayData(hPlayObj);
        IdleSleep(wakes);
    }
    KOV_LOG("KovAudioSvrPlayThread::ThreadMain", kKovLogInfo, "audio svr play thread over.");
}

// The argument is the wake count read at the top of the pass. A connect that wakes the thread
// between that read and this call has already changed the count, so the sleep ends early instead
// of delaying playback by up to 100 ms.
void KovAudioSvrPlayThread::IdleSleep(uint32_t wakes)
{
    m_idleSleeps.fetch_add(1);
    m_stop.SleepUnlessWoken(kIdleSleepMs, wakes);  // the destructor or a connect ends it early
    // A changed count tells a wake from a sleep that ran its full time.
    if (m_stop.Wakes() != wakes) {
        m_idleWakes.fetch_add(1);
    }
}

void KovAudioSvrPlayThread::CountIdleDiscard(void* hPlayObj)
{
    unsigned avail = 0;
    // Called only for avail: whether a whole packet is ready does not matter, as the drop takes a
    // partial one too. Device mode sets avail to 0, so nothing is counted there.
    KovAudioSvrSelectBackend().PlayPacketReady(hPlayObj, m_eachPkgLen, &avail);
    if (avail > 0) {
        m_telemetry->IdleDiscarded(avail);
    }
}

bool KovAudioSvrPlayThread::ReportTelemetry(bool force)
{
    const auto now = KovAudioSvrTelemetry::Clock::now();
    // Tested first, so that most passes skip the configuration copy and the codec query below.
    if (!force && !m_telemetry->Due(now)) {
        return false;
    }
    // The value -1 stands for unknown, both for a codec other than Opus and for a codec library
    // that does not tell.
    const int complexity = cfg->GetInfo().playCodec == kKovCodecOpus ? KovAudioSvrCodecComplexityInUse() : -1;
    return m_telemetry->ReportIfDue(now, m_sessionId, complexity, force);
}

void KovAudioSvrPlayThread::ProcessPcmData(KovContext* ctx)
{
    void* hPlayObj = PlayObj(ctx);
    for (int i = 0; i < kMaxPacketsPerPass; ++i) {
        const KovAudioSvrBackend& backend = KovAudioSvrSelectBackend();
        unsigned avail = 0;
        if (!backend.PlayPacketReady(hPlayObj, m_eachPkgLen, &avail)) {
            // The count runs on across passes and goes back to 0 as soon as a packet is ready. At
            // each multiple of 2000 whatever is queued is dropped, so that a remainder too short
            // for a packet does not stay in front of later audio.
            ++idleCount;
            if (idleCount % kStarvedChecksBeforeDiscard == 0) {
                KovSleep(kDiscardSleepMs);
                m_telemetry->StarveDiscarded(avail);
                backend.DropPlayData(hPlayObj);
            }
            return;
        }
        idleCount = 0;
        unsigned refused = 0;
        // Asked only once a packet is ready, so that no token is spent on an empty queue.
        if (m_budgeted && !m_budget.Take(KovAudioSvrTokenBucket::Clock::now(), &refused)) {
            return;  // ahead of the packet rate: the packet waits for the next pass
        }
        // A failure ends the pass, so the next attempt comes after the sleep in ThreadMain and not
        // at once.
        if (GetPcmData(ctx, avail) != kKovOk) {
            return;
        }
    }
}

// Opens the converter whether or not the metrics route is on, because the route is asked for anew
// with each packet. A failed open is only logged: the ordinary route does not need the converter,
// and GetPcmData returns an error for packets of the metrics route.
void KovAudioSvrPlayThread::CreateResample()
{
    const AudioSvrCfgInfo c = cfg->GetInfo();
    KOV_LOG_CONVERTER_OPEN("KovAudioSvrPlayThread::CreateResample",
                           m_converter.Open({c.playChannels, c.playSamples, kKovRsChannels, kKovRsSampleRate}));
}

int KovAudioSvrPlayThread::GetPcmData(KovContext* ctx, unsigned avail)
{
    m_pcmBuf.Clear();
    KovAudioSvrPlayReadResult read;
    const int readRc = KovAudioSvrSelectBackend().ReadPlayPacket(
        {PlayObj(ctx), m_pcmBuf.Data(), m_pcmBuf.Size(), m_eachPkgLen, avail}, &read);
    // Marked before the result is checked, because a failed read may have written as well; the
    // device back-end then reports the whole capacity.
    m_pcmBuf.MarkWritten(read.written);
    const int len = read.len;
    if (readRc != kKovOk) {
        LogReadFailure(read);
        return kKovErrGeneral;
    }
    m_encBuf.Clear();

    const char* data = m_pcmBuf.Data();
    int size = len;
    // Asked for each packet, so the route can change from one packet to the next without a restart
    // of the worker.
    if (IsRtsaEnable(ctx)) {
        rtsaActive = true;
        int rsLen = static_cast<int>(kKovRsBufSize);
        if (!m_converter.Ready()) {
            if (LineAllowed("KovAudioSvrPlayThread::GetPcmData", kKovLogError)) {
                KOV_LOG("KovAudioSvrPlayThread::GetPcmData", kKovLogError, "m_resampleHandle is null");
            }
            return kKovErrNoCodec;
        }
        const int r = m_converter.Convert(m_pcmBuf.Data(), len, &rsLen);
        if (r != 0) {
            if (LineAllowed("KovAudioSvrPlayThread::GetPcmData", kKovLogError)) {
                KOV_LOG("KovAudioSvrPlayThread::GetPcmData", kKovLogError,
                        "audio play resample failed, returndataLength[%d], rsBufSize[%d]", len, rsLen);
            }
            return r;
        }
        data = m_converter.Output();
        size = rsLen;
    } else {
        rtsaActive = false;
    }
    int packetLen = 0;
    const auto encodeStart = KovAudioSvrTelemetry::Clock::now();
    const int encodeRc = EncodeData(data, size, m_encBuf.Data(), &packetLen);
    // Recorded before the result is looked at, so the time of failed encodes counts too.
    m_telemetry->Encoded(KovAudioSvrTelemetry::Clock::now() - encodeStart);
    // A successful encoder writes only the output it reports, behind the
    // header; a failed one may have written anywhere in its capacity.
    if (encodeRc != kKovOk) {
        m_encBuf.MarkUnknown();
        return kKovErrGeneral;
    }
    m_encBuf.MarkWritten(static_cast<unsigned>(packetLen));
    return SendData(ctx, m_encBuf.Data(), packetLen, 0);
}

// Sorts failures by how much they matter. A packet that was not read is passed over silently, an
// empty queue, which is how device mode shows that it has no data, goes to the detail level with
// its own token bucket, and the rest are errors. The lines carry GetPcmData's name, as it is the
// caller.
void KovAudioSvrPlayThread::LogReadFailure(const KovAudioSvrPlayReadResult& read)
{
    if (read.failure == KovAudioSvrPlayReadResult::kNotRead) {
        return;
    }
    if (read.failure == KovAudioSvrPlayReadResult::kNothingQueued) {
        if (LineAllowed("KovAudioSvrPlayThread::GetPcmData", kKovLogDetail)) {
            KOV_LOG("KovAudioSvrPlayThread::GetPcmData", kKovLogDetail, "audio svr get pcm data failed, datalen[%d]",
                    read.len);
        }
        return;
    }
    if (LineAllowed("KovAudioSvrPlayThread::GetPcmData", kKovLogError)) {
        KOV_LOG("KovAudioSvrPlayThread::GetPcmData", kKovLogError,
                "audio svr get pcm data failed. ret[%d], datalen[%d]", read.sourceRc, read.len);
    }
}

// Whole: the host may touch the message buffer while it holds it, and
// every byte of the payload area behind a packet must be zero on the wire.
void KovAudioSvrPlayThread::ClearSendBuf()
{
    std::memset(sendBuf, 0, kKovMsgBufSize);
}

// Makes two encoders of the same codec and sample format, one for the metrics route's 16 kHz mono
// and one for the session's own channels and rate. A null encoder ends the method with an error,
// while a failed encoder Init is only logged and the object is kept.
int KovAudioSvrPlayThread::InitCodec()
{
    const AudioSvrCfgInfo c = cfg->GetInfo();
    rsEncoder = KovAudioCodecFactory::CreateEncoder(c.playCodec);
    if (rsEncoder == nullptr) {
        KOV_LOG("KovAudioSvrPlayThread::InitCodec", kKovLogError, "audio svr play thread new failed.");
        return kKovErrNoObject;
    }
    // The packet time is the same on both routes, only the sample count differs: 20 ms at 16000 Hz
    // is 320 samples.
    int rc = rsEncoder->Init(c.playFormat, kKovRsChannels, kKovRsSampleRate,
                             KovAudioSvrSamplesPerPacket(c.playSamTimes, kKovRsSampleRate));
    if (rc != 0) {
        KOV_LOG("KovAudioSvrPlayThread::InitCodec", kKovLogError,
                "audio svr play thread resample encoder init failed, ret[%d].", rc);
    }
    encoder = KovAudioCodecFactory::CreateEncoder(c.playCodec);
    if (encoder == nullptr) {
        KOV_LOG("KovAudioSvrPlayThread::InitCodec", kKovLogError, "audio svr play thread new failed.");
        return kKovErrNoObject;
    }
    rc = encoder->Init(c.playFormat, c.playChannels, c.playSamples,
                       KovAudioSvrSamplesPerPacket(c.playSamTimes, c.playSamples));
    if (rc != 0) {
        KOV_LOG("KovAudioSvrPlayThread::InitCodec", kKovLogError, "audio svr play thread encoder init failed, ret[%d].",
                rc);
    }
    return kKovOk;
}

bool KovAudioSvrPlayThread::LineAllowed(const char* function, int level)
{
    return m_lineLimit.AllowLine(function, level, m_sessionId);
}

// Sends a query message and reads the answer from the first two payload bytes of the same buffer
// once KovWriteMsg returns. A result other than 0 counts as off, so the packet then takes the
// ordinary route.
bool KovAudioSvrPlayThread::IsRtsaEnable(KovContext* ctx)
{
    if (ctx == nullptr) {
        KOV_LOG("KovAudioSvrPlayThread::IsRtsaEnable", kKovLogError, "ctx is null.");
        return false;
    }
    // With the buffer cleared, a call that returns 0 without filling in an answer leaves two
    // zeros, which read as off.
    ClearSendBuf();
    KovWireWriteMsgHeader(sendBuf, KovWireServerMsgHeader(kKovModuleRtsa, kKovMsgRtsaQuery, kQueryLength));
    if (KovWriteMsg(ctx, reinterpret_cast<ModuleMsg*>(sendBuf), 0) != 0) {
        return false;
    }
    const unsigned enable = sendBuf[kKovMsgHeaderSize];
    const unsigned avl = sendBuf[kKovMsgHeaderSize + 1];
    if (LineAllowed("KovAudioSvrPlayThread::IsRtsaEnable", kKovLogDetail)) {
        KOV_LOG("KovAudioSvrPlayThread::IsRtsaEnable", kKovLogDetail, "enable = %d, avl = %d", enable, avl);
    }
    return enable != 0 && avl != 0;
}

// Builds the packet in place: the encoder writes its output behind the space kept for the header,
// so nothing is copied, and the header follows only after success. On failure *packetLen keeps the
// caller's value.
int KovAudioSvrPlayThread::EncodeData(const char* in, int inLen, char* packet, int* packetLen)
{
    if (in == nullptr || packet == nullptr || packetLen == nullptr) {
        KOV_LOG("KovAudioSvrPlayThread::EncodeData", kKovLogError, "input is null.");
        return kKovErrGeneral;
    }
    AudioEncoder* enc = rtsaActive ? rsEncoder : encoder;
    if (enc == nullptr) {
        if (LineAllowed("KovAudioSvrPlayThread::EncodeData", kKovLogError)) {
            KOV_LOG("KovAudioSvrPlayThread::EncodeData", kKovLogError, "audio svr encoder is null.");
        }
        return kKovErrNoCodec;
    }
    int outLen = 0;
    const int ret =
        enc->Encode(in, inLen, packet + kKovPacketHeaderSize, static_cast<int>(kKovPacketMaxPayload), &outLen);
    // The encoder has to consume the whole input: for 3840 bytes in, a result of 1920 is a failure
    // even if there is output. An output length of 0 or above the payload capacity is refused as
    // well.
    if (ret != inLen || outLen <= 0 || outLen > static_cast<int>(kKovPacketMaxPayload)) {
        if (LineAllowed("KovAudioSvrPlayThread::EncodeData", kKovLogError)) {
            KOV_LOG("KovAudioSvrPlayThread::EncodeData", kKovLogError,
                    rtsaActive ? "audio svr rsencode data failed. ret[%d] inputSize[%d], outTmpSize[%d]."
                               : "audio svr encode data failed. ret[%d] inputSize[%d], outTmpSize[%d].",
                    ret, inLen, *packetLen);
        }
        return kKovErrGeneral;
    }
    KovAudioPacketWriteHeader(reinterpret_cast<unsigned char*>(packet),
                              KovAudioPacketHeaderFor(rtsaActive ? kKovPacketMarkerRs : kKovPacketMarkerPlay));
    *packetLen = outLen + static_cast<int>(kKovPacketHeaderSize);
    return kKovOk;
}

int KovAudioSvrPlayThread::SendData(KovContext* ctx, const char* packet, int packetLen, int flags)
{
    if (ctx == nullptr || packet == nullptr || packetLen < 0 || packetLen > static_cast<int>(kKovMsgPayloadCap)) {
        KOV_LOG("KovAudioSvrPlayThread::SendData", kKovLogError, "input is null.");
        return kKovErrGeneral;
    }
    // Also wipes the header and the answer that IsRtsaEnable left in the buffer for this packet.
    ClearSendBuf();
    if (packetLen > 0) {
        std::memcpy(sendBuf + kKovMsgHeaderSize, packet, static_cast<size_t>(packetLen));
    }
    if (rtsaActive) {
        KovWireWriteMsgHeader(
            sendBuf, KovWireServerMsgHeader(kKovModuleRtsa, kKovMsgRtsaPlayData, static_cast<uint32_t>(packetLen)));
    } else {
        KovWireWriteMsgHeader(
            sendBuf, KovWireServerMsgHeader(kKovModuleAudioClient, kKovMsgPlayData, static_cast<uint32_t>(packetLen)));
    }
    const int rc = KovWriteMsg(ctx, reinterpret_cast<ModuleMsg*>(sendBuf), flags);
    // Only a negative result is a refusal here; a positive one counts as sent, unlike in
    // IsRtsaEnable, where it means off.
    if (rc < 0) {
        m_telemetry->PacketRefused();
        if (LineAllowed("KovAudioSvrPlayThread::SendData", kKovLogError)) {
            KOV_LOG("KovAudioSvrPlayThread::SendData", kKovLogError,
                    "error : audio svr send play data KovWriteMsg error! rc[%d]", rc);
        }
        return kKovErrGeneral;
    }
    m_telemetry->PacketSent(KovAudioSvrTelemetry::Clock::now());
    return kKovOk;
}

/*
 * Takes one simulated session from the plug-in's load to its unload and turns what was measured on
 * the way into a result. Messages into the plug-in pass through Deliver, one at a time under a
 * lock. Messages out of it enter through HostWriteMsg and wait in the outbox until DeliverQueued
 * drains them to the client or the metrics module, counting and tracing them on the way. The calls
 * are meant to come as Load, Connect, Finish, Unload, Result: Connect needs the callback the
 * plug-in sets while loading, and Unload closes the receivers that Result then reads.
 */
#include "KovHostSession.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

#include "KovAudioCodecHostControl.h"
#include "KovHostPacket.h"
#include "KovHostSource.h"
#include "KovHostTime.h"
#include "KovHostTrace.h"

namespace {

// Rounds up, so a partial last chunk is played whole: 5 s at 48000 Hz in chunks of 1024 frames is
// 234.375, hence 235 chunks. The constructor sizes the clock and Connect limits the speaker with
// this same number.
uint64_t ChunksFor(const KovHostSessionSettings& s)
{
    return static_cast<uint64_t>(std::ceil(s.seconds * s.play.sampleRate / s.play.sampleNum));
}

// Used for both the client's and the metrics module's receiver, so that both are held against the
// same speaker source; the suffix keeps their files apart.
KovHostReceiverSettings ReceiverSettings(const KovHostSessionSettings& s, const char* suffix)
{
    KovHostReceiverSettings r;
    r.wavPrefix = s.writeWav ? s.outPrefix + suffix : std::string();
    r.speaker = s.speaker;
    r.compare = s.comparePlayback;
    r.chunkFrames = s.play.sampleNum;
    r.excerptAtSeconds = s.seconds / 2.0;
    return r;
}

// micCompare is kept as a pointer into the session, which is why m_micCompare is declared before
// m_client and so outlives it. Only the client's receiver is given the Ogg Opus path.
KovHostClientSettings ClientSettings(const KovHostSessionSettings& s, KovHostStreamCompare* micCompare)
{
    KovHostClientSettings c;
    c.session = s.sessionId;
    c.outPrefix = s.writeWav ? s.outPrefix : std::string();
    c.micFile = s.micFile;
    c.micSource = s.mic;
    c.micToneHz = s.micToneHz;
    c.micPackets = s.micPackets;
    c.micCompare = micCompare;
    c.excerptAtSeconds = s.seconds / 2.0;
    c.fault = s.fault;
    c.receiver = ReceiverSettings(s, "_heard");
    c.receiver.opusPath = s.heardOpus;
    return c;
}

// Polls until done() holds; gives up when progress() has not changed for
// idleUs, or after totalUs. Returns done().
bool WaitUntil(const std::function<bool()>& done, const std::function<uint64_t()>& progress, int64_t idleUs,
               int64_t totalUs)
{
    const int64_t start = KovHostNowUs();
    uint64_t last = progress();
    int64_t lastChange = start;
    while (!done()) {
        const int64_t now = KovHostNowUs();
        const uint64_t p = progress();
        if (p != last) {
            last = p;
            lastChange = now;
        }
        // Asks done() once more, because the condition may have come true since the loop tested
        // it.
        if (now - lastChange > idleUs || now - start > totalUs) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Bytes over the time from first to last message: 32000 bytes across 2 s give 128 kbps. A single
// message, or several with the same time stamp, has no span and yields 0 instead of a division by
// zero.
double Kbps(const KovHostMsgCounters::Entry& e)
{
    const double span = static_cast<double>(e.lastUs - e.firstUs) / 1e6;
    return e.packets > 1 && span > 0.0 ? static_cast<double>(e.bytes) * 8.0 / span / 1000.0 : 0.0;
}

}  // namespace

// m_settings is declared first and therefore initialised first; the other members read it and not
// the parameter, which has been moved from. The clock gets room for 64 chunks more than the
// speaker will play.
KovHostSession::KovHostSession(KovHostSessionSettings settings)
    : m_settings(std::move(settings)), m_clock(ChunksFor(m_settings) + 64),
      m_metrics(m_settings.metricsRoute, ReceiverSettings(m_settings, "_metrics")),
      m_client(ClientSettings(m_settings, &m_micCompare))
{
    m_eventBuf.assign(kKovMsgBufSize, 0);
    // Only the damaging fault needs a buffer of its own; a dropped packet is never copied.
    if (m_settings.fault.play == KovHostFaultKind::Damage) {
        m_faultBuf.assign(kKovMsgBufSize, 0);
    }
    // The metrics module is the host's own: it knows the play format from the
    // configuration it set up, not from messages.
    std::string error;
    m_metrics.Receiver().Configure(m_settings.play, &error);
}

// Also covers a session abandoned before Finish. The application's start callback can call into
// m_client, so the application is stopped first.
KovHostSession::~KovHostSession()
{
    if (m_app != nullptr) {
        m_app->Stop();
    }
    m_client.Stop();
}

// The context is complete before the entry point runs, since the plug-in may already call the host
// from inside it. The message callback starts out null, and Deliver answers -1 until the plug-in
// has set one.
int KovHostSession::Load(KovHostModuleEntry load)
{
    m_ctx.sessionId = m_settings.sessionId;
    m_ctx.moduleId = kKovModuleAudioServer;
    m_ctx.skipAudioDevice = 0;
    m_ctx.moduleMsgCallback = nullptr;
    m_ctx.moduleData = nullptr;
    m_ctx.hostWriteMsg = &KovHostSession::HostWriteMsg;
    m_ctx.hostUser = this;
    m_loadRc = load(&m_ctx);
    m_loaded = m_loadRc == 0;
    return m_loadRc;
}

int KovHostSession::Connect()
{
    // Runs for each message the client sends. The CPU time is that of the calling thread, so
    // waiting for the delivery lock adds next to nothing, and the packet is counted whatever the
    // plug-in returns.
    if (m_client.Start([this](ModuleMsg* msg) {
            const double start = KovHostThreadCpuSeconds();
            const int rc = Deliver(msg);
            m_pluginCpu.AddRecord(KovHostThreadCpuSeconds() - start);
            m_micPackets.fetch_add(1);
            return rc;
        }) != 0) {
        return -1;
    }
    // The speaker has written nothing yet and the play thread sends nothing
    // before the connect has finished, so both counters start at the stream's
    // first chunk.
    m_clock.Reset();
    m_metrics.Reset();
    m_devices = m_settings.deviceMode ? KovHostCreateDriverDevices() : KovHostCreateRingDevices();
    if (m_devices->Open(m_settings.sessionId) != 0) {
        return -1;
    }
    // Zero point for the microphone times in Result. It is taken before the delivery, so those
    // times include the plug-in's own work on the connect.
    m_connectUs = KovHostNowUs();
    // A refused connect does not end the session here: the application still starts, and the
    // refusal is returned at the end.
    m_connectRc = DeliverEvent(kKovMsgClientConnect);
    // The client knows the configuration and the commands of the connect
    // before the application may open its microphone.
    DeliverQueued();

    KovHostApplicationSettings app;
    app.play = m_settings.play;
    app.record = m_settings.record;
    app.chunks = ChunksFor(m_settings);
    app.startPhaseUs = m_settings.speakerPhaseUs;
    app.recordedWav = m_settings.writeWav ? m_settings.outPrefix + "_recorded.wav" : std::string();
    app.recordedCompare = &m_micCompare;
    // The application borrows the devices, the clock and the comparison, so all three must outlive
    // it; the order of the members sees to that.
    m_app.reset(new KovHostApplication(app, m_devices.get(), m_settings.speaker, &m_clock));
    const bool deviceMode = m_settings.deviceMode;
    if (m_app->Start([this, deviceMode] {
            if (deviceMode) {
                m_client.StartMicOnItsOwn();
            }
        }) != 0) {
        return -1;
    }
    return m_connectRc;
}

// The order matters: playback runs out first, then the microphone stops so that its frame count is
// final, then the recording catches up, and only then does the plug-in hear of the disconnect.
void KovHostSession::Finish(bool interrupted)
{
    if (m_app != nullptr) {
        if (interrupted) {
            m_app->StopSpeaker();
        }
        // Gives up after 2 s without a new chunk, or 10 s past the nominal playing time, which is
        // 15 s for a 5 s run.
        WaitUntil([this] { return m_app->SpeakerDone(); }, [this] { return m_app->ChunksPlayed(); }, 2000000,
                  static_cast<int64_t>(m_settings.seconds * 1e6) + 10000000);
        // Every written chunk comes back as one packet; the plug-in sends up to
        // ten per 5 ms pass, so a pause of a second means the rest is lost.
        if (m_settings.playbackOn) {
            // This wait does not drain the outbox itself: the delivery threads must keep calling
            // DeliverQueued, or the packet count stands still. With a packet dropped by the test
            // hook the count stays short, and the wait ends through the idle limit of one second.
            WaitUntil([this] { return m_clock.Packets() >= m_clock.ChunksWritten(); },
                      [this] { return m_clock.Packets(); }, 1000000, 10000000);
        }
    }
    // Joining the client's thread ends its last microphone send, so the
    // count of frames sent is final before the recorded frames are compared.
    m_client.StopMic();
    m_client.Stop();
    if (m_app != nullptr) {
        // The plug-in writes a microphone packet into the device before the
        // delivery returns; the application reads every 20 ms.
        WaitUntil([this] { return m_app->FramesRecorded() >= m_client.MicFramesSent(); },
                  [this] { return m_app->FramesRecorded(); }, 300000, 3000000);
        m_app->Stop();
    }
    DeliverEvent(kKovMsgClientDisconnect);
    DeliverEvent(kKovMsgClientLogout);
}

// Returns 0 without calling the plug-in when the load failed or the unload has already run; the
// first call's result stays in m_unloadRc for Result.
int KovHostSession::Unload(KovHostModuleEntry unload)
{
    if (!m_loaded) {
        return 0;
    }
    m_loaded = false;
    m_unloadRc = unload(&m_ctx);
    // The plug-in sends nothing more: what it sent last reaches the receivers
    // before they close.
    DeliverQueued();
    m_metrics.Receiver().Close();
    m_client.Receiver().Close();
    return m_unloadRc;
}

// The single event buffer is filled before Deliver takes its lock, so only the host thread may
// call this.
int KovHostSession::DeliverEvent(int32_t type)
{
    auto* msg = reinterpret_cast<ModuleMsg*>(m_eventBuf.data());
    KovHostFillMsgHeader(msg, 0, kKovModuleAudioServer, type, 0);
    return Deliver(msg);
}

// The time is taken under the lock, so traced times follow the order of delivery. The lock is not
// recursive: the plug-in may call HostWriteMsg from inside its callback, which does not take it,
// but a nested Deliver on the same thread would deadlock.
int KovHostSession::Deliver(ModuleMsg* msg)
{
    std::lock_guard<std::mutex> guard(m_deliverLock);
    const int64_t now = KovHostNowUs();
    if (m_settings.trace != nullptr) {
        m_settings.trace->Write(now, m_settings.sessionId, true, msg);
    }
    m_counters.Add(true, msg->type, msg->length, now);
    KovModuleMsgCallback callback = m_ctx.moduleMsgCallback;
    return callback != nullptr ? callback(&m_ctx, msg) : -1;
}

// Static because the context carries a plain function pointer; user is the session that Load
// stored in hostUser.
int KovHostSession::HostWriteMsg(KovContext* /*ctx*/, ModuleMsg* msg, int /*flags*/, void* user)
{
    if (msg == nullptr || user == nullptr) {
        return -1;
    }
    auto* self = static_cast<KovHostSession*>(user);
    self->m_pluginCpu.OnHostCall(msg->type);
    return self->OnOutgoing(msg);
}

int KovHostSession::OnOutgoing(ModuleMsg* msg)
{
    // Refused before it is queued, so an overlong message shows up in the unroutable count but not
    // in the trace or the message counts.
    if (msg->length > kKovMsgPayloadCap) {
        m_unroutable.fetch_add(1);
        return -1;
    }
    const bool toClient = msg->targetModule == kKovModuleAudioClient;
    const bool query = msg->targetModule == kKovModuleRtsa && msg->type == kKovMsgRtsaQuery;
    const bool toMetrics = msg->targetModule == kKovModuleRtsa && msg->type == kKovMsgRtsaPlayData;
    // Queued as sent, before the query's answer is written into it. A full
    // queue drops the copy only: the plug-in sees its message taken, and the
    // drop is the simulator's fault, reported as such.
    // The transport hook runs on the thread that encoded an audio message: the
    // codec library tells the complexity of that packet, which the reference follows.
    const bool audio = msg->type == kKovMsgPlayData || msg->type == kKovMsgRtsaPlayData;
    m_outbox.Push(KovHostNowUs(), msg, audio ? KovAudioCodecThreadLastComplexity() : -1);
    if (query) {
        return m_metrics.AnswerQuery(msg);
    }
    if (toClient || toMetrics) {
        return 0;
    }
    // Already queued above, so the message is still traced and counted, although the plug-in gets
    // -1 and HandleOutgoing passes it to nobody.
    m_unroutable.fetch_add(1);
    return -1;
}

// Each message carries the time at which it was sent, so a late drain does not shift the clock or
// the bit rates.
void KovHostSession::DeliverQueued()
{
    m_outbox.Drain([this](int64_t tUs, const ModuleMsg* msg, int complexity) { HandleOutgoing(tUs, msg, complexity); });
}

// Tracing and counting come before the fault, so a packet lost or damaged by the test hook is
// still reported as the plug-in sent it.
void KovHostSession::HandleOutgoing(int64_t tUs, const ModuleMsg* msg, int complexity)
{
    if (msg->reserved0 != 0 || msg->sourceModule != kKovModuleAudioServer || msg->reserved2 != 0) {
        m_badHeaders.fetch_add(1);
    }
    if (m_settings.trace != nullptr) {
        m_settings.trace->Write(tUs, m_settings.sessionId, false, msg);
    }
    m_counters.Add(false, msg->type, msg->length, tUs);
    const bool audio = msg->type == kKovMsgPlayData || msg->type == kKovMsgRtsaPlayData;
    // Numbered from 0 across both audio routes together: a playPacket of 3 hits the fourth audio
    // message.
    const uint64_t audioNo = audio ? m_audioSeen.fetch_add(1) : 0;
    if (audio && m_settings.fault.play != KovHostFaultKind::None && audioNo == m_settings.fault.playPacket) {
        if (m_settings.fault.play == KovHostFaultKind::Drop) {
            return;  // lost on the way: neither the clock nor a receiver sees it
        }
        // Needs m_faultBuf, which the constructor sizes for the Damage kind alone.
        msg = DamagedCopy(msg);
    }
    if (msg->targetModule == kKovModuleAudioClient) {
        if (msg->type == kKovMsgPlayData) {
            m_client.OnAudio(m_clock.OnPacket(tUs), msg, complexity);
        } else {
            m_client.OnControl(msg);
        }
    } else if (msg->targetModule == kKovModuleRtsa && msg->type == kKovMsgRtsaPlayData) {
        // Both routes advance the same clock, so the wait in Finish works whichever one the audio
        // takes.
        m_metrics.OnAudio(m_clock.OnPacket(tUs), msg, complexity);
    }
}

// The queued message is const, so the damage is done to a copy that holds until the next call.
// Only bytes behind the packet header are altered; a payload no longer than that header comes back
// unchanged.
const ModuleMsg* KovHostSession::DamagedCopy(const ModuleMsg* msg)
{
    const size_t bytes = kKovMsgHeaderSize + std::min(msg->length, kKovMsgPayloadCap);
    std::copy(reinterpret_cast<const unsigned char*>(msg), reinterpret_cast<const unsigned char*>(msg) + bytes,
              m_faultBuf.begin());
    auto* copy = reinterpret_cast<ModuleMsg*>(m_faultBuf.data());
    if (copy->length > kKovPacketHeaderSize) {
        KovHostDamagePacket(KovMsgPayload(copy) + kKovPacketHeaderSize, copy->length - kKovPacketHeaderSize);
    }
    return copy;
}

KovHostSessionResult KovHostSession::Result()
{
    // Picks up whatever is still queued, so that the counters below include it.
    DeliverQueued();
    KovHostSessionResult r;
    r.sessionId = m_settings.sessionId;
    r.transportDrops = m_outbox.Dropped();
    r.loadRc = m_loadRc;
    r.connectRc = m_connectRc;
    r.unloadRc = m_unloadRc;
    r.badHeaders = m_badHeaders.load();
    r.unroutable = m_unroutable.load();
    for (int dir = 0; dir < 2; ++dir) {
        for (int slot = 0; slot < KovHostMsgCounters::kSlots; ++slot) {
            const auto e = m_counters.Get(dir == 1, slot);
            if (e.packets == 0) {
                continue;
            }
            KovHostMsgCount c;
            c.incoming = dir == 1;
            c.type = KovHostMsgCounters::SlotType(slot);
            c.packets = e.packets;
            c.bytes = e.bytes;
            c.kbps = Kbps(e);
            r.messages.push_back(c);
        }
    }
    const auto play = m_counters.Get(false, KovHostMsgCounters::SlotOf(kKovMsgPlayData));
    const auto rtsa = m_counters.Get(false, KovHostMsgCounters::SlotOf(kKovMsgRtsaPlayData));
    KovHostMsgCounters::Entry audio = play.packets > 0 ? play : rtsa;
    // Merges the routes over their joint span instead of adding two rates: 40000 bytes in seconds
    // 0 to 2 on one and 40000 in seconds 2 to 4 on the other make 160 kbps, not 320. With one
    // route empty this is skipped, so its unused times cannot distort the span.
    if (play.packets > 0 && rtsa.packets > 0) {
        audio.packets = play.packets + rtsa.packets;
        audio.bytes = play.bytes + rtsa.bytes;
        audio.firstUs = std::min(play.firstUs, rtsa.firstUs);
        audio.lastUs = std::max(play.lastUs, rtsa.lastUs);
    }
    r.playKbps = Kbps(audio);
    r.micKbps = Kbps(m_counters.Get(true, KovHostMsgCounters::SlotOf(kKovMsgAudioData)));

    r.chunkFrames = m_settings.play.sampleNum;
    r.clock = m_clock.Take();
    r.clientCounts = m_client.Receiver().GetCounts();
    r.metricsCounts = m_metrics.Receiver().GetCounts();
    r.metricsQueries = m_metrics.Queries();
    r.metricsOpened = m_metrics.Opened();
    const uint64_t undecoded = r.clientCounts.decodeErrors + r.clientCounts.headerErrors +
                               r.metricsCounts.decodeErrors + r.metricsCounts.headerErrors;
    // The comparison keeps the unsigned difference from wrapping when more packets than chunks
    // were seen.
    const uint64_t lostChunks = r.clock.chunksWritten > r.clock.packets ? r.clock.chunksWritten - r.clock.packets : 0;
    // An undecodable packet did reach the clock, so it is not among the lost chunks and is added:
    // 235 written, 233 returned and 1 undecodable at 1024 frames make 3072 missing frames.
    r.missingPlayFrames = (lostChunks + undecoded) * static_cast<uint64_t>(r.chunkFrames);
    r.heard = m_client.Receiver().Play();
    r.heardRs16k = m_client.Receiver().Rs16k();
    r.metricsHeard = m_metrics.Receiver().Rs16k();
    r.metricsHeardPlay = m_metrics.Receiver().Play();
    r.heardOpus = m_settings.heardOpus;
    r.heardOpusError = m_client.Receiver().OpusError();

    r.client = m_client.GetSummary();
    if (m_app != nullptr) {
        r.chunksPlayed = m_app->ChunksPlayed();
        r.speakerShortWrites = m_app->ShortWrites();
        // Counts whole chunks, so it can exceed the time asked for: 235 chunks of 1024 frames at
        // 48000 Hz are 5.013 s.
        r.playedSeconds = static_cast<double>(r.chunksPlayed) * r.chunkFrames / m_settings.play.sampleRate;
        r.micOpened = m_app->MicOpened();
        if (r.micOpened) {
            r.micOpenedAtS = static_cast<double>(m_app->MicOpenedUs() - m_connectUs) / 1e6;
        }
        r.recordedFrames = m_app->FramesRecorded();
        r.recorded = KovHostStreamReportOf(m_app->Recorded(), m_micCompare.Take());
        r.recorded.reference.built = m_micCompare.Configured();
        r.recorded.reference.referenceErrors = r.client.micReferenceErrors;
    }
    // A negative time means that no microphone packet was sent, and the result keeps its -1.
    if (r.client.firstMicUs >= 0) {
        r.firstMicPacketAtS = static_cast<double>(r.client.firstMicUs - m_connectUs) / 1e6;
    }
    r.missingRecordFrames = r.client.micFrames > r.recordedFrames ? r.client.micFrames - r.recordedFrames : 0;
    return r;
}

/*
 * Acts as the client's end of a session: control messages change its state, audio messages go to
 * the receiver, and a thread sends microphone packets at the pace of the record format. Record
 * starts and stops are queued under the lock and applied by the thread in order of arrival. The
 * first start sets up codecs, source and comparison; after that one packet per period is made,
 * decoded again as the reference, and handed to the Deliver callback. Start stores that callback
 * before the thread runs, and the destructor joins the thread before it deletes the codecs.
 */
#include "KovHostClient.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "KovAudioCodec.h"
#include "KovAudioCodecHostControl.h"
#include "KovHostOpusPackets.h"
#include "KovHostPacket.h"
#include "KovHostReference.h"
#include "KovHostSource.h"
#include "KovHostStreamCompare.h"
#include "KovHostTime.h"

namespace {

// A packet late by more than this many periods restarts the schedule instead
// of sending a burst.
constexpr int kMaxCatchUp = 5;
// Delay between a record start and the first microphone packet: a client
// opens its microphone first, and the plug-in empties the recording ring once
// more right after the command has gone out.
constexpr int64_t kMicStartDelayUs = 20000;
// Control message types remembered for the report.
constexpr size_t kMaxControls = 64;
// Reference frames the recording may lag what was sent by before they are
// dropped uncompared.
constexpr double kMicPendingSeconds = 0.5;
constexpr size_t kOwnPcmSamples = 32768;  // above any decoded microphone packet

}  // namespace

KovHostClient::KovHostClient(KovHostClientSettings settings)
    : m_settings(std::move(settings)), m_receiver(m_settings.receiver)
{
    m_msgBuf.assign(kKovMsgBufSize, 0);
}

KovHostClient::~KovHostClient()
{
    Stop();
    delete m_encoder;
    delete m_ownDecoder;
}

void KovHostClient::OnControl(const ModuleMsg* msg)
{
    // The length field is capped at the payload capacity, so parsing stays inside the message
    // buffer whatever the field says.
    const uint32_t len = std::min(msg->length, kKovMsgPayloadCap);
    KovHostFlatJson json;
    const bool parsed = json.Parse(reinterpret_cast<const char*>(KovMsgPayload(msg)), len);
    KovHostAudioFormat format;
    bool ok = parsed;
    std::string error;
    if (parsed && msg->type == kKovMsgAudioSyncCfg) {
        KovHostAudioFormat play;
        ok = KovHostFormatsFromConfig(json, &play, &format);
        if (ok) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_haveConfig = true;
            // Kept for StartMicOnItsOwn, which has no command to take a format from.
            m_configRecord = format;
        }
    } else if (parsed && msg->type == kKovMsgPlayStart) {
        // The order of the tests matters: the receiver is configured only with a format that was
        // read and found usable. If it refuses, its error text goes into the summary below.
        ok = KovHostFormatFromCommand(json, &format) && KovHostFormatUsable(format) &&
             m_receiver.Configure(format, &error) == 0;
    } else if (parsed && msg->type == kKovMsgRecordStart) {
        ok = KovHostFormatFromCommand(json, &format) && KovHostFormatUsable(format);
    }
    // Taken only now, so that parsing and receiver setup do not run under the lock the sending
    // thread needs.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_summary.controls.size() < kMaxControls) {
        m_summary.controls.push_back(msg->type);
    }
    // The type is already in the list of controls at this point, but a rejected message counts
    // neither as a start nor as a stop and is not queued.
    if (!ok) {
        ++m_summary.badControls;
        if (!error.empty()) {
            m_summary.error = error;
        }
        return;
    }
    if (msg->type == kKovMsgPlayStart) {
        ++m_summary.playStarts;
    }
    if (msg->type == kKovMsgRecordStart || msg->type == kKovMsgRecordStop) {
        if (msg->type == kKovMsgRecordStart) {
            ++m_summary.recordStarts;
        } else {
            ++m_summary.recordStops;
        }
        if (m_pendingCount < kMaxPending) {
            m_pending[m_pendingCount].type = msg->type;
            m_pending[m_pendingCount].format = format;
            ++m_pendingCount;
        }
        m_wake.notify_one();
    }
}

void KovHostClient::OnAudio(uint64_t chunk, const ModuleMsg* msg, int complexity)
{
    m_receiver.OnPacket(chunk, KovMsgPayload(msg), std::min(msg->length, kKovMsgPayloadCap), complexity);
}

int KovHostClient::Start(Deliver deliver)
{
    m_deliver = std::move(deliver);
    m_summary.controls.reserve(kMaxControls);
    try {
        m_thread = std::thread(&KovHostClient::ThreadMain, this);
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

// Queues the same entry a record start message would, with the record format of the last accepted
// configuration. Without a configuration, or with a full queue, it does nothing. The summary's
// count of record starts is left alone, since no message came.
void KovHostClient::StartMicOnItsOwn()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_haveConfig || m_pendingCount >= kMaxPending) {
        return;
    }
    m_pending[m_pendingCount].type = kKovMsgRecordStart;
    m_pending[m_pendingCount].format = m_configRecord;
    ++m_pendingCount;
    m_wake.notify_one();
}

void KovHostClient::StopMic()
{
    // A later record start does not clear this flag: BeginMic may set m_sending again, but the
    // thread still skips the sending step.
    m_micStopped.store(true);
    std::lock_guard<std::mutex> guard(m_lock);
    m_wake.notify_one();
}

void KovHostClient::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

KovHostClient::Summary KovHostClient::GetSummary() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_summary;
}

// Copies the queue out and empties it, so the thread can do the slow setup work without the lock.
// The array behind out needs room for kMaxPending entries.
void KovHostClient::TakePending(Pending* out, int* count)
{
    // Called with m_lock held.
    *count = m_pendingCount;
    std::copy(m_pending, m_pending + m_pendingCount, out);
    m_pendingCount = 0;
}

void KovHostClient::ThreadMain()
{
    Pending work[kMaxPending];
    for (;;) {
        int count = 0;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            const auto due = [&] { return m_stop || m_pendingCount > 0; };
            // While sending, the wait ends at the next packet time or when a message comes;
            // otherwise there is no deadline. m_sending needs no lock because only this thread
            // changes it.
            if (m_sending && !m_micStopped.load()) {
                m_wake.wait_until(lock, KovHostTimePointOf(m_nextTickUs), due);
            } else {
                m_wake.wait(lock, [&] { return due() || (m_sending && !m_micStopped.load()); });
            }
            if (m_stop) {
                return;
            }
            TakePending(work, &count);
        }
        // Applied in order, so a start followed by a stop in one batch leaves the microphone off,
        // and a stop followed by a start gives it a new schedule.
        for (int i = 0; i < count; ++i) {
            if (work[i].type == kKovMsgRecordStart) {
                BeginMic(work[i].format);
            } else {
                m_sending = false;
            }
        }
        const int64_t now = KovHostNowUs();
        // A message can end the wait before the packet time. The due time then stays as it is and
        // the loop waits for the rest of the period.
        if (!m_sending || m_micStopped.load() || now < m_nextTickUs) {
            continue;
        }
        // With a period of 20000 us, a packet 60000 us late keeps its schedule, and the missed
        // ones follow without a wait. Beyond 100000 us the schedule restarts at the present time.
        if (now - m_nextTickUs > kMaxCatchUp * m_periodUs) {
            m_nextTickUs = now;
        }
        SendMicPacket(now);
        m_nextTickUs += m_periodUs;
    }
}

void KovHostClient::BeginMic(const KovHostAudioFormat& format)
{
    std::string error;
    const bool sameFormat = m_micSet && format.codec == m_micFormat.codec && format.channels == m_micFormat.channels &&
                            format.sampleRate == m_micFormat.sampleRate && format.sampleNum == m_micFormat.sampleNum;
    // Codecs, buffers and comparison are set up once, for one format. A start with another format
    // is reported as an error and leaves the current sending state untouched.
    if (!sameFormat) {
        if (m_micSet) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_summary.error = "the record format changed within one run";
            return;
        }
        if (SetUpMicSource(format, &error) != 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_summary.error = error;
            return;
        }
        m_micFormat = format;
        // Set only after the setup succeeded, so m_micSet also means that the decoder, the buffers
        // and the period are ready for use.
        m_micSet = true;
        // For example, 480 frames at 48000 Hz give a period of 10000 us. The division needs a
        // sample rate other than zero; the formats come from OnControl.
        m_periodUs = static_cast<int64_t>(format.sampleNum) * 1000000 / format.sampleRate;
        std::lock_guard<std::mutex> guard(m_lock);
        m_summary.recordFormat = format;
    }
    // A repeated start while sending does not disturb the schedule. After a stop the start delay
    // applies again, while the frame position and packet number carry on from where they were.
    if (!m_sending) {
        m_sending = true;
        m_nextTickUs = KovHostNowUs() + kMicStartDelayUs;
    }
}

int KovHostClient::SetUpMicSource(const KovHostAudioFormat& format, std::string* error)
{
    m_ownDecoder = KovAudioCodecFactory::CreateDecoder(format.codec);
    if (m_ownDecoder == nullptr || m_ownDecoder->Init(format.sampleFmt, format.channels, format.sampleRate) != 0) {
        *error = "no decoder for the record format";
        return -1;
    }
    m_ownPcm.assign(kOwnPcmSamples, 0);
    const bool fromPackets = m_settings.micPackets != nullptr;
    // Packets from a file are sent as they are, without conversion, so the record format must be
    // Opus with the same channel count.
    if (fromPackets && (format.codec != kKovCodecOpus || m_settings.micPackets->Channels() != format.channels)) {
        *error = "the record format does not take the packets of " + m_settings.micPackets->Path();
        return -1;
    }
    if (!fromPackets) {
        m_encoder = KovAudioCodecFactory::CreateEncoder(format.codec);
        if (m_encoder == nullptr ||
            m_encoder->Init(format.sampleFmt, format.channels, format.sampleRate, format.sampleNum) != 0) {
            *error = "no encoder for the record format";
            return -1;
        }
        // The client is another machine: its encoder neither follows the
        // host's load nor counts in it.
        KovAudioCodecPinEncoderComplexity(m_encoder, kKovHostEncoderComplexity);
        const KovHostSource* shared = m_settings.micSource;
        // The shared source is used only if its rate and channel count match the record format.
        // Otherwise the client creates its own in m_micSource; m_mic points to whichever is in
        // use.
        if (shared != nullptr && shared->SampleRate() == format.sampleRate && shared->Channels() == format.channels) {
            m_mic = shared;
        } else if (m_settings.micFile.empty()) {
            m_micSource = KovHostSource::Tone(format.sampleRate, format.channels, m_settings.micToneHz,
                                              m_settings.micToneHz * 1.5, 0.3);
            m_mic = m_micSource.get();
        } else {
            m_micSource = KovHostSource::File(m_settings.micFile, format.sampleRate, format.channels, error);
            m_mic = m_micSource.get();
        }
        // Reached with null when no source could be made; for a file, the error string was handed
        // to the call that failed.
        if (m_mic == nullptr) {
            return -1;
        }
    }
    m_micPcm.assign(static_cast<size_t>(format.sampleNum) * static_cast<size_t>(format.channels), 0);
    if (m_settings.micCompare != nullptr) {
        // Sent from a file there is no original PCM, only the packets.
        KovHostCompareSettings s;
        s.rate = format.sampleRate;
        s.channels = format.channels;
        s.lagFrames = fromPackets ? 0 : KovHostReference::LagFrames(format.codec, format.sampleRate, format.channels);
        // At 48000 Hz, 0.5 seconds allow 24000 reference frames to wait for the recording.
        s.pendingFrames = static_cast<size_t>(kMicPendingSeconds * format.sampleRate);
        s.excerptAtFrames = static_cast<uint64_t>(m_settings.excerptAtSeconds * format.sampleRate);
        m_settings.micCompare->Configure(s);
    }
    return 0;
}

// Writes the codec bytes of the next packet and returns their count, or -1 if encoding failed. It
// does not advance the position; SendMicPacket does that afterwards.
int KovHostClient::MakeMicPacket(unsigned char* packet)
{
    const size_t frames = static_cast<size_t>(m_micFormat.sampleNum);
    if (m_settings.micPackets != nullptr) {
        const KovHostOpusPackets& file = *m_settings.micPackets;
        // The file repeats when its end is reached: with 500 packets, number 500 takes index 0
        // again. Count() must not be zero.
        const size_t i = static_cast<size_t>(m_micPacketNo % file.Count());
        std::copy(file.Data(i), file.Data(i) + file.Bytes(i), packet);
        return static_cast<int>(file.Bytes(i));
    }
    m_mic->Fill(m_micFrame, frames, m_micPcm.data());
    const int inLen = static_cast<int>(m_micPcm.size() * sizeof(int16_t));
    int outLen = 0;
    const int used =
        m_encoder->Encode(reinterpret_cast<const char*>(m_micPcm.data()), inLen, reinterpret_cast<char*>(packet),
                          static_cast<int>(kKovPacketMaxCodecBytes), &outLen);
    // The encoder has to take the whole packet's PCM in one call, for example 3840 bytes for 960
    // stereo frames; a partial take counts as a failure.
    const bool ok = used == inLen && outLen > 0 && static_cast<uint32_t>(outLen) <= kKovPacketMaxCodecBytes;
    return ok ? outLen : -1;
}

void KovHostClient::DecodeOwnPacket(const unsigned char* codec, int len, bool withOriginal)
{
    unsigned outLen = 0;
    const unsigned cap = static_cast<unsigned>(m_ownPcm.size() * sizeof(int16_t));
    const unsigned frameBytes = static_cast<unsigned>(m_micFormat.channels) * 2u;
    if (m_ownDecoder->Decode(codec, static_cast<unsigned>(len), reinterpret_cast<char*>(m_ownPcm.data()), cap,
                             &outLen) < 0 ||
        outLen > cap || outLen % frameBytes != 0) {
        // A failure here costs only the reference for this packet. It is counted, and the caller
        // still sends the packet.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_summary.micReferenceErrors;
        return;
    }
    const size_t frames = outLen / frameBytes;
    // The original PCM is passed along only if the decoder returned exactly one packet's frames,
    // such as 3840 bytes / 4 = 960; with another count the two buffers would not cover the same
    // span.
    const bool aligned = withOriginal && frames == static_cast<size_t>(m_micFormat.sampleNum);
    if (m_settings.micCompare != nullptr) {
        m_settings.micCompare->PushReference(m_ownPcm.data(), aligned ? m_micPcm.data() : nullptr, frames);
    }
}

void KovHostClient::SendMicPacket(int64_t nowUs)
{
    const size_t frames = static_cast<size_t>(m_micFormat.sampleNum);
    auto* msg = reinterpret_cast<ModuleMsg*>(m_msgBuf.data());
    unsigned char* packet = KovMsgPayload(msg);
    // The codec bytes go straight to their final place behind the packet header, and both headers
    // are filled in afterwards, once the length is known.
    const int outLen = MakeMicPacket(packet + kKovPacketHeaderSize);
    bool ok = outLen > 0;
    if (ok) {
        // What the client sends is its reference, whatever happens on the way.
        DecodeOwnPacket(packet + kKovPacketHeaderSize, outLen, m_settings.micPackets == nullptr);
        KovHostWritePacketHeader(packet, kKovMarkerPlay);
        const uint32_t length = kKovPacketHeaderSize + static_cast<uint32_t>(outLen);
        KovHostFillMsgHeader(msg, kKovModuleAudioClient, kKovModuleAudioServer, kKovMsgAudioData, length);
        const bool hit = m_micPacketNo == m_settings.fault.micPacket;
        if (hit && m_settings.fault.mic == KovHostFaultKind::Damage) {
            // Comes after the reference decode, so the comparison holds the intact audio and the
            // damage shows on the recorded side.
            KovHostDamagePacket(packet + kKovPacketHeaderSize, static_cast<size_t>(outLen));
        }
        const bool drop = hit && m_settings.fault.mic == KovHostFaultKind::Drop;
        // A deliberately dropped packet is not delivered but counts as sent, as it would for a
        // client whose packet is lost on the way.
        ok = drop || m_deliver(msg) >= 0;
    }
    // Position and number advance after a failure too, so the source keeps real-time pace and a
    // failed packet is skipped instead of sent again.
    m_micFrame += frames;
    ++m_micPacketNo;
    if (ok) {
        m_micFramesSent.fetch_add(frames, std::memory_order_release);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!ok) {
        ++m_summary.micErrors;
        return;
    }
    // A negative value means that no packet has been sent yet; only the first success sets the
    // time.
    if (m_summary.firstMicUs < 0) {
        m_summary.firstMicUs = nowUs;
    }
    ++m_summary.micPackets;
    m_summary.micBytes += msg->length;
    m_summary.micFrames += frames;
}

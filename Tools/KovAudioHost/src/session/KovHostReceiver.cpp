/*
 * Decodes two kinds of playback packets, each in its own stream, and measures what comes out
 * against a reference made from the same speaker chunk. Configure must succeed before packets can
 * be decoded. OnPacket then parses the header, picks the stream and hands over to DecodeInto,
 * which makes the reference, decodes, writes the files and feeds the comparison. One mutex
 * serialises packets, set-up, reports and closing, so the private helpers rely on their caller
 * holding it. Both streams share the PCM and chunk buffers, which hold one packet's data at a
 * time.
 */
#include "KovHostReceiver.h"

#include <cstring>
#include <utility>

#include "KovAudioCodec.h"
#include "KovHostSource.h"

namespace {

constexpr size_t kPcmCap = 65536;  // above any decoded packet of a 25676-byte payload area
constexpr int kRsRate = 16000;

}  // namespace

KovHostReceiver::KovHostReceiver(KovHostReceiverSettings settings) : m_settings(std::move(settings)) {}

KovHostReceiver::~KovHostReceiver()
{
    for (Stream& s : m_streams) {
        delete s.decoder;
    }
}

int KovHostReceiver::Configure(const KovHostAudioFormat& play, std::string* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Repeating the same format returns early and leaves decoder state and counts alone. Another
    // format is refused, since the files and comparisons already run at the first one's rate and
    // channels.
    if (m_configured && play.codec == m_play.codec && play.channels == m_play.channels &&
        play.sampleRate == m_play.sampleRate && play.sampleFmt == m_play.sampleFmt) {
        return 0;
    }
    if (m_configured) {
        *error = "the play format changed within one run";
        return -1;
    }
    if (ConfigureStream(&m_streams[0], play, play.sampleRate, play.channels, error) != 0 ||
        ConfigureStream(&m_streams[1], play, kRsRate, 1, error) != 0) {
        return -1;
    }
    if (m_settings.speaker != nullptr) {
        // Sized in the speaker's channels, not the play format's, because Fill writes the source
        // PCM before any conversion.
        m_chunk.assign(
            static_cast<size_t>(m_settings.chunkFrames) * static_cast<size_t>(m_settings.speaker->Channels()), 0);
    }
    if (!m_settings.opusPath.empty() && play.codec == kKovCodecOpus) {
        // The lag is asked for at 48000 whatever the play rate, because Ogg Opus counts its
        // positions in 48 kHz samples.
        m_opus.Open(m_settings.opusPath, play.channels,
                    KovHostReference::LagFrames(kKovCodecOpus, 48000, play.channels));
    }
    m_pcm.assign(kPcmCap, 0);
    m_play = play;
    // Set last, so packets arriving before set-up is complete are counted as decode errors and not
    // decoded.
    m_configured = true;
    return 0;
}

int KovHostReceiver::ConfigureStream(Stream* s, const KovHostAudioFormat& play, int rate, int channels,
                                     std::string* error)
{
    s->decoder = KovAudioCodecFactory::CreateDecoder(play.codec);
    if (s->decoder == nullptr || s->decoder->Init(play.sampleFmt, channels, rate) != 0) {
        *error = "no decoder for codec " + std::to_string(play.codec) + " at " + std::to_string(rate) + " Hz x" +
                 std::to_string(channels);
        return -1;
    }
    s->rate = rate;
    s->channels = channels;
    const KovHostSource* speaker = m_settings.speaker;
    // Without a speaker the stream can still decode; check.built stays false, which makes
    // MakeReference decline every packet.
    if (speaker == nullptr || m_settings.chunkFrames <= 0 || play.sampleRate <= 0) {
        return 0;
    }
    // The plug-in's encoders: one per stream, 20 ms packets at the stream's rate.
    KovHostReferenceFormat f;
    f.codec = play.codec;
    f.inRate = speaker->SampleRate();
    f.inChannels = speaker->Channels();
    f.rate = rate;
    f.channels = channels;
    // Scales the play format's packet length to this stream's rate: 960 samples at 48000 become
    // 960 * 16000 / 48000 = 320 at 16000. The product is taken in 64 bits so it cannot overflow.
    f.samplesPerPacket = static_cast<int>(static_cast<int64_t>(play.sampleNum) * rate / play.sampleRate);
    KovHostCompareSettings c;
    c.rate = rate;
    c.channels = channels;
    c.lagFrames = KovHostReference::LagFrames(play.codec, rate, channels);
    // Two packets and 64 frames of slack: 320 samples per packet give 704 frames.
    c.pendingFrames = static_cast<size_t>(f.samplesPerPacket) * 2 + 64;
    c.excerptAtFrames = static_cast<uint64_t>(m_settings.excerptAtSeconds * rate);
    c.testOnly = !m_settings.compare;
    s->check.skipped = c.testOnly;
    // In test-only mode the reference encoder is not set up at all, but the comparison still is,
    // as it also measures the decoded stream alone.
    if ((!c.testOnly && s->reference.Init(f) != 0) || s->compare.Configure(c) != 0) {
        *error = "no reference encoder for codec " + std::to_string(play.codec) + " at " + std::to_string(rate) +
                 " Hz x" + std::to_string(channels);
        return -1;
    }
    s->check.built = !c.testOnly;
    return 0;
}

void KovHostReceiver::OnPacket(uint64_t n, const unsigned char* packet, uint32_t len, int complexity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before parsing, so this total also includes packets dropped below for a bad header
    // or a missing configuration.
    ++m_counts.packets;
    KovHostPacketView view;
    if (KovHostParsePacket(packet, len, &view) != kKovPacketOk) {
        ++m_counts.headerErrors;
        return;
    }
    if (!m_configured) {
        ++m_counts.decodeErrors;
        return;
    }
    if (view.kind == KovHostPacketKind::Play) {
        ++m_counts.playPackets;
        DecodeInto(&m_streams[0], ".wav", view, n, complexity);
    } else {
        ++m_counts.rsPackets;
        DecodeInto(&m_streams[1], "_16k.wav", view, n, complexity);
    }
}

bool KovHostReceiver::MakeReference(Stream* s, const KovHostPacketView& view, uint64_t n, int complexity)
{
    if (!s->check.built) {
        return false;
    }
    const size_t frames = static_cast<size_t>(m_settings.chunkFrames);
    // The chunk number alone gives the source position: with 960 frames per chunk, chunk 3 starts
    // at frame 2880. The number must therefore be the one the packet was made from, or the
    // reference encodes different audio.
    m_settings.speaker->Fill(n * frames, frames, m_chunk.data());
    if (s->reference.Encode(m_chunk.data(), frames, complexity) != 0 || s->reference.Decode() != 0) {
        ++s->check.referenceErrors;
        return false;
    }
    // The lengths are compared first, so memcmp runs only when both packets hold that many bytes.
    const bool same = view.codecBytes == s->reference.PacketBytes() &&
                      std::memcmp(view.codecData, s->reference.Packet(), view.codecBytes) == 0;
    if (!same) {
        if (s->check.firstDifferingPacket < 0) {
            // Taken before the count goes up, so this is a zero-based index among the packets
            // compared, not the chunk number.
            s->check.firstDifferingPacket = static_cast<int64_t>(s->check.packets);
        }
        ++s->check.packetsDiffering;
    }
    ++s->check.packets;
    return true;
}

void KovHostReceiver::DecodeInto(Stream* s, const char* wavSuffix, const KovHostPacketView& view, uint64_t n,
                                 int complexity)
{
    // The reference goes first: its encoder sees every chunk this stream carried.
    const bool haveReference = MakeReference(s, view, n, complexity);
    unsigned outLen = 0;
    const int rc = s->decoder->Decode(view.codecData, view.codecBytes, m_pcm.data(), kPcmCap, &outLen);
    const unsigned frameBytes = static_cast<unsigned>(s->channels) * 2u;
    // Output must be whole 16-bit frames: in stereo a frame is 4 bytes, so 3842 bytes are refused.
    // Returning here pushes neither the reference nor the test side, so a packet that fails to
    // decode drops out of both.
    if (rc < 0 || outLen > kPcmCap || outLen % frameBytes != 0) {
        ++m_counts.decodeErrors;
        ++s->check.undecodable;
        return;
    }
    if (!s->heard.IsOpen()) {
        // First packet of this stream: the WAV file opens.
        std::string error;
        s->heard.Open(m_settings.wavPrefix.empty() ? std::string() : m_settings.wavPrefix + wavSuffix, s->rate,
                      s->channels, &error);
    }
    const auto* heard = reinterpret_cast<const int16_t*>(m_pcm.data());
    const size_t frames = outLen / frameBytes;
    s->heard.Append(heard, frames);
    // Only the play-format stream goes to the Opus file, and only packets that decoded; their
    // codec bytes are written as received, not encoded again.
    if (s == &m_streams[0] && m_opus.IsOpen()) {
        m_opus.WritePacket(view.codecData, view.codecBytes);
    }
    if (haveReference) {
        const KovHostReference& ref = s->reference;
        // The original can be compared sample by sample only when the encoder's input and the
        // decoded output have the same number of frames; otherwise null is passed and only the two
        // decodes are compared.
        const bool aligned = ref.InputFrames() == ref.DecodedFrames();
        s->compare.PushReference(ref.Decoded(), aligned ? ref.Input() : nullptr, ref.DecodedFrames());
    }
    s->compare.PushTest(heard, frames);
}

KovHostReceiver::Counts KovHostReceiver::GetCounts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

KovHostStreamReport KovHostReceiver::ReportOf(const Stream& s) const
{
    // The PCM measures come from the capture and the comparison; the packet counts kept in check
    // are then copied into the same report.
    KovHostStreamReport r = KovHostStreamReportOf(s.heard, s.compare.Take());
    KovHostReferenceCheck& c = r.reference;
    c.built = s.check.built;
    c.skipped = s.check.skipped;
    c.packets = s.check.packets;
    c.packetsDiffering = s.check.packetsDiffering;
    c.firstDifferingPacket = s.check.firstDifferingPacket;
    c.undecodable = s.check.undecodable;
    c.referenceErrors = s.check.referenceErrors;
    return r;
}

KovHostStreamReport KovHostReceiver::Play() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ReportOf(m_streams[0]);
}

KovHostStreamReport KovHostReceiver::Rs16k() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ReportOf(m_streams[1]);
}

std::string KovHostReceiver::OpusError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opus.Error();
}

void KovHostReceiver::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Stream& s : m_streams) {
        s.heard.Close();
    }
    m_opus.Close();
}

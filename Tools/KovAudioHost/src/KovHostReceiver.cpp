/*
 * Turns incoming audio packets into two recorded streams and later scores them against what the
 * speaker source produced. Configure has to succeed before packets can be decoded; from then on
 * OnPacket sorts each one by kind, and DecodeInto adds its samples to that stream's capture and
 * its chunk number to that stream's list. The two analysis methods replay those chunk numbers
 * through the source to build a reference. Packets, counters and analysis share one mutex, so an
 * analysis holds up incoming packets while it runs.
 */
#include "KovHostReceiver.h"

#include <utility>

#include "KovAudioCodec.h"
#include "KovAudioResample.h"
#include "KovHostSource.h"

namespace {

constexpr size_t kPcmCap = 65536;  // above any decoded packet of a 25676-byte payload area
constexpr int kRsRate = 16000;

}  // namespace

KovHostReceiver::KovHostReceiver(std::string wavPrefix, double maxSeconds)
    : m_wavPrefix(std::move(wavPrefix)), m_maxSeconds(maxSeconds)
{
}

KovHostReceiver::~KovHostReceiver()
{
    for (Stream& s : m_streams) {
        delete s.decoder;
    }
}

int KovHostReceiver::Configure(const KovHostAudioFormat& play, std::string* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The packet length, sampleNum, is not compared, so a call that differs only there also counts
    // as the same format.
    if (m_configured && play.codec == m_play.codec && play.channels == m_play.channels &&
        play.sampleRate == m_play.sampleRate && play.sampleFmt == m_play.sampleFmt) {
        return 0;
    }
    if (m_configured) {
        *error = "the play format changed within one run";
        return -1;
    }
    // Index 0 takes the play format's rate and channels, index 1 is fixed at 16000 Hz mono; both
    // use the play codec and sample format.
    const int rates[2] = {play.sampleRate, kRsRate};
    const int channels[2] = {play.channels, 1};
    for (int i = 0; i < 2; ++i) {
        Stream& s = m_streams[i];
        s.decoder = KovAudioCodecFactory::CreateDecoder(play.codec);
        if (s.decoder == nullptr || s.decoder->Init(play.sampleFmt, channels[i], rates[i]) != 0) {
            *error = "no decoder for codec " + std::to_string(play.codec) + " at " + std::to_string(rates[i]) +
                     " Hz x" + std::to_string(channels[i]);
            return -1;
        }
        s.rate = rates[i];
        s.channels = channels[i];
        // Room for one entry per 10 ms packet over the measured time.
        s.chunks.reserve(static_cast<size_t>(m_maxSeconds * 100.0) + 16);
    }
    m_pcm.assign(kPcmCap, 0);
    m_play = play;
    // Set only after both decoders are ready; after a failure OnPacket still counts packets but
    // decodes none.
    m_configured = true;
    return 0;
}

void KovHostReceiver::OnPacket(uint64_t n, const unsigned char* packet, uint32_t len)
{
    std::lock_guard<std::mutex> guard(m_lock);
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
        // Counted before decoding, so a packet the decoder refuses appears here and in
        // decodeErrors.
        ++m_counts.playPackets;
        DecodeInto(&m_streams[0], ".wav", view, n);
    } else {
        ++m_counts.rsPackets;
        DecodeInto(&m_streams[1], "_16k.wav", view, n);
    }
}

// The caller holds m_lock, which also protects the m_pcm buffer both streams share.
void KovHostReceiver::DecodeInto(Stream* s, const char* wavSuffix, const KovHostPacketView& view, uint64_t n)
{
    unsigned outLen = 0;
    const int rc = s->decoder->Decode(view.codecData, view.codecBytes, m_pcm.data(), kPcmCap, &outLen);
    // Samples are 16-bit: a stereo frame takes 4 bytes, so 3840 decoded bytes make 960 frames, and
    // a length that leaves part of a frame is refused.
    const unsigned frameBytes = static_cast<unsigned>(s->channels) * 2u;
    if (rc < 0 || outLen > kPcmCap || outLen % frameBytes != 0) {
        ++m_counts.decodeErrors;
        return;
    }
    if (!s->heard.IsOpen()) {
        // First packet of this stream: the one allocation of its life.
        std::string error;
        const size_t maxFrames = static_cast<size_t>(m_maxSeconds * s->rate);
        s->heard.Open(m_wavPrefix.empty() ? std::string() : m_wavPrefix + wavSuffix, s->rate, s->channels, maxFrames,
                      &error);
    }
    s->heard.Append(reinterpret_cast<const int16_t*>(m_pcm.data()), outLen / frameBytes);
    // The list never grows past its reservation, so no packet causes a reallocation here; later
    // packets are still passed to the capture.
    if (s->chunks.size() < s->chunks.capacity()) {
        s->chunks.push_back(n);
    }
}

KovHostReceiver::Counts KovHostReceiver::GetCounts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

KovHostStreamReport KovHostReceiver::AnalysePlay(const KovHostSource& speaker, int chunkFrames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Stream& s = m_streams[0];
    std::vector<int16_t> ref;
    std::vector<int16_t> chunk(static_cast<size_t>(chunkFrames) * static_cast<size_t>(speaker.Channels()));
    const size_t want = s.heard.KeptFrames() * static_cast<size_t>(s.channels);
    // Only decoded packets have an entry, so a dropped packet leaves no gap between reference and
    // capture. Chunk 3 of 960 frames starts at source frame 2880.
    for (size_t i = 0; i < s.chunks.size() && ref.size() < want; ++i) {
        speaker.Fill(s.chunks[i] * static_cast<uint64_t>(chunkFrames), static_cast<size_t>(chunkFrames), chunk.data());
        ref.insert(ref.end(), chunk.begin(), chunk.end());
    }
    return KovHostAnalyseStream(s.heard, ref);
}

KovHostStreamReport KovHostReceiver::AnalyseRs16k(const KovHostSource& speaker, int chunkFrames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Stream& s = m_streams[1];
    std::vector<int16_t> ref;
    if (s.heard.TotalFrames() == 0) {
        return KovHostAnalyseStream(s.heard, ref);
    }
    // The plug-in converts exactly the chunks it sends this way, in this
    // order, through one streaming converter: a converter of our own fed the
    // same chunks yields the same samples.
    const ResampleParam p{speaker.Channels(), speaker.SampleRate(), 1, kRsRate};
    void* h = nullptr;
    // If the converter cannot be opened, the reference stays empty and the stream is still
    // analysed.
    if (KovAudioResampleInit(&p, &h) == 0) {
        std::vector<int16_t> chunk(static_cast<size_t>(chunkFrames) * static_cast<size_t>(speaker.Channels()));
        std::vector<int16_t> out(static_cast<size_t>(chunkFrames) + 64);
        const size_t want = s.heard.KeptFrames();
        for (size_t i = 0; i < s.chunks.size() && ref.size() < want; ++i) {
            speaker.Fill(s.chunks[i] * static_cast<uint64_t>(chunkFrames), static_cast<size_t>(chunkFrames),
                         chunk.data());
            // Reset for each chunk, because the call replaces the buffer size with the bytes it
            // produced; 640 bytes are 320 mono samples.
            int outLen = static_cast<int>(out.size() * sizeof(int16_t));
            if (KovAudioResampleConvert(h, reinterpret_cast<const char*>(chunk.data()),
                                        static_cast<int>(chunk.size() * sizeof(int16_t)),
                                        reinterpret_cast<char*>(out.data()), &outLen) != 0) {
                // Keeps the reference built so far and still reaches the close below.
                break;
            }
            ref.insert(ref.end(), out.begin(), out.begin() + outLen / 2);
        }
        KovAudioResampleClose(h);
    }
    return KovHostAnalyseStream(s.heard, ref);
}

void KovHostReceiver::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Stream& s : m_streams) {
        s.heard.Close();
    }
}

#include "KovOpusEncoder.h"

#include <cstring>
#include <new>

#include "KovCodecCores.h"
#include "KovCodecErrors.h"
#include "KovCodecLoadController.h"
#include "KovCodecThreadClock.h"
#include "KovOpusParams.h"

namespace {

// The complexity of the calling thread's last Opus packet: a host's transport
// hook, called on the thread that just encoded, reads it for that packet.
thread_local int t_threadLastComplexity = -1;

constexpr int kBitrateStereo = 96000;
constexpr int kBitrateMono = 32000;
// Largest single Opus frame, TOC byte included; a 40 or 60 ms frame is coded
// as up to three 20 ms frames in one packet.
constexpr int kMaxFrameBytes = 1276;
constexpr int kMultiFrameOverhead = 2;    // TOC and frame-count bytes of a joined packet
constexpr int kFrameLengthBytes = 2;      // longest frame-length field of a joined packet
constexpr int kCoresRefreshPackets = 64;  // packets between two looks at the thread's cores
// One packet in this many has its thread CPU time measured: the clock is a
// system call of about 0.7 us, against an encode of 70 us and more.
constexpr int kCpuSamplePackets = 4;

}  // namespace

// Encoders that start together measure different packets (their shards are
// handed out in turn), so the measured packets of a decision period do not
// all fall into one period and none into the next.
KovOpusEncoder::KovOpusEncoder() : m_shard(KovCodecLoadController::Instance().TakeShard())
{
    m_cpuAge = static_cast<int>(m_shard % kCpuSamplePackets);
}

KovOpusEncoder::~KovOpusEncoder()
{
    Release();
}

void KovOpusEncoder::Release()
{
    m_ready = false;
    if (m_encoder != nullptr) {
        opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
    }
    if (m_repacketizer != nullptr) {
        opus_repacketizer_destroy(m_repacketizer);
        m_repacketizer = nullptr;
    }
}

int KovOpusEncoder::Init(int sampleFmt, int channels, int sampleRate, int samplesPerPacket)
{
    Release();
    if (!KovOpusFormatSupported(sampleFmt, channels, sampleRate) ||
        !KovOpusFrameSizeSupported(sampleRate, samplesPerPacket)) {
        return kKovCodecErrArg;
    }
    int rc = Allocate(channels, sampleRate, samplesPerPacket);
    if (rc == 0) {
        rc = Configure();
    }
    if (rc != 0) {
        Release();
        return rc;
    }
    m_ready = true;
    return 0;
}

int KovOpusEncoder::Allocate(int channels, int sampleRate, int samplesPerPacket)
{
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_frameSamples = samplesPerPacket;
    m_maxFrames = KovOpusMaxPacketSamples(sampleRate) / samplesPerPacket;
    const int framesPer20Ms = (samplesPerPacket + sampleRate / 50 - 1) / (sampleRate / 50);
    m_slotBytes = kMaxFrameBytes * framesPer20Ms + kMultiFrameOverhead + kFrameLengthBytes * framesPer20Ms;
    try {
        m_frame.assign(static_cast<size_t>(m_frameSamples) * channels, 0);
        m_slots.assign(static_cast<size_t>(m_slotBytes) * m_maxFrames, 0);
        m_slotLens.assign(static_cast<size_t>(m_maxFrames), 0);
        m_joined.assign(static_cast<size_t>(m_slotBytes) * m_maxFrames + kMultiFrameOverhead +
                            static_cast<size_t>(kFrameLengthBytes) * m_maxFrames,
                        0);
    } catch (const std::bad_alloc&) {
        return kKovCodecErrNoMemory;
    }
    int err = OPUS_OK;
    m_encoder = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    if (m_encoder == nullptr || err != OPUS_OK) {
        return kKovCodecErrCodec;
    }
    m_repacketizer = opus_repacketizer_create();
    return m_repacketizer != nullptr ? 0 : kKovCodecErrNoMemory;
}

int KovOpusEncoder::Configure()
{
    const int bitrate = m_channels == 2 ? kBitrateStereo : kBitrateMono;
    m_complexity = -1;
    m_lastComplexity.store(-1, std::memory_order_relaxed);
    if (FollowComplexity() != 0 || opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(bitrate)) != OPUS_OK ||
        opus_encoder_ctl(m_encoder, OPUS_SET_INBAND_FEC(0)) != OPUS_OK) {
        return kKovCodecErrCodec;
    }
    return 0;
}

int KovOpusEncoder::Encode(const char* in, int inLen, char* out, int outCap, int* outLen)
{
    if (outLen == nullptr) {
        return m_ready ? kKovCodecErrArg : kKovCodecErrNotReady;
    }
    *outLen = 0;
    if (!m_ready) {
        return kKovCodecErrNotReady;
    }
    const int frameBytes = 2 * m_channels;
    if (inLen < 0 || (inLen > 0 && (in == nullptr || out == nullptr)) || outCap < 0 || inLen % frameBytes != 0) {
        return kKovCodecErrArg;
    }
    if (inLen == 0) {
        return 0;
    }
    const int samples = inLen / frameBytes;
    const int frames = (samples + m_frameSamples - 1) / m_frameSamples;
    if (frames > m_maxFrames) {
        return kKovCodecErrTooLong;
    }
    if (FollowComplexity() != 0) {
        return kKovCodecErrCodec;
    }
    const int packetLen = MeasuredEncode(in, samples, frames);
    if (packetLen < 0) {
        return packetLen;
    }
    m_lastComplexity.store(m_complexity, std::memory_order_relaxed);
    t_threadLastComplexity = m_complexity;
    const unsigned char* packet = frames > 1 ? m_joined.data() : m_slots.data();
    if (packetLen > outCap) {
        return kKovCodecErrCapacity;
    }
    std::memcpy(out, packet, static_cast<size_t>(packetLen));
    *outLen = packetLen;
    return inLen;
}

int KovOpusEncoder::MeasuredEncode(const char* in, int samples, int frames)
{
    // A pinned encoder is out of the controller's reach: it neither follows
    // nor feeds it.
    if (m_pinned.load(std::memory_order_relaxed) >= 0) {
        return EncodeFrames(in, samples, frames);
    }
    const bool sampled = m_cpuAge-- <= 0;
    if (sampled) {
        m_cpuAge = kCpuSamplePackets - 1;
    }
    const int64_t cpuStartNs = sampled ? KovCodecThreadCpuNs() : -1;
    const int64_t startNs = KovCodecLoadController::NowNs();
    const int packetLen = EncodeFrames(in, samples, frames);
    const int64_t endNs = KovCodecLoadController::NowNs();
    int64_t cpuNs = -1;
    if (cpuStartNs >= 0) {
        const int64_t cpuEndNs = KovCodecThreadCpuNs();
        cpuNs = cpuEndNs >= cpuStartNs ? (cpuEndNs - cpuStartNs) * kCpuSamplePackets : -1;
    }
    const int64_t audioNs = static_cast<int64_t>(frames) * m_frameSamples * 1000000000 / m_sampleRate;
    // Less than half a packet after the previous start: that packet was picked
    // up at least half a packet late, and this one was already waiting.
    const bool late = m_lastStartNs > 0 && startNs - m_lastStartNs < audioNs / 2;
    m_lastStartNs = startNs;
    KovCodecLoadController::Instance().Record(m_shard, endNs - startNs, cpuNs, audioNs, UsableCores(), endNs, late);
    return packetLen;
}

int KovOpusEncoder::UsableCores()
{
    if (m_coresAge-- <= 0) {
        m_cores = KovCodecUsableCores();
        m_coresAge = kCoresRefreshPackets;
    }
    return m_cores;
}

int KovOpusEncoder::ThreadLastComplexity()
{
    return t_threadLastComplexity;
}

int KovOpusEncoder::FollowComplexity()
{
    const int pinned = m_pinned.load(std::memory_order_relaxed);
    const int wanted = pinned >= 0 ? pinned : KovCodecLoadController::Instance().Complexity();
    if (wanted == m_complexity) {
        return 0;
    }
    if (opus_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(wanted)) != OPUS_OK) {
        return kKovCodecErrCodec;
    }
    m_complexity = wanted;
    return 0;
}

int KovOpusEncoder::EncodeFrames(const char* in, int samples, int frames)
{
    const int frameBytes = 2 * m_channels;
    for (int i = 0; i < frames; ++i) {
        const int done = i * m_frameSamples;
        const int take = samples - done < m_frameSamples ? samples - done : m_frameSamples;
        const int rc = EncodeFrame(in + static_cast<size_t>(done) * frameBytes, take, i);
        if (rc < 0) {
            return rc;
        }
    }
    return frames > 1 ? JoinFrames(frames) : m_slotLens[0];
}

int KovOpusEncoder::EncodeFrame(const char* in, int samples, int index)
{
    // Copying into the aligned frame buffer also pads a short frame with
    // silence. The host is little-endian, so the bytes are the samples.
    const size_t bytes = static_cast<size_t>(samples) * m_channels * sizeof(opus_int16);
    std::memcpy(m_frame.data(), in, bytes);
    std::memset(reinterpret_cast<char*>(m_frame.data()) + bytes, 0, m_frame.size() * sizeof(opus_int16) - bytes);
    unsigned char* slot = m_slots.data() + static_cast<size_t>(index) * m_slotBytes;
    const opus_int32 n = opus_encode(m_encoder, m_frame.data(), m_frameSamples, slot, m_slotBytes);
    if (n < 0) {
        return kKovCodecErrCodec;
    }
    m_slotLens[static_cast<size_t>(index)] = n;
    return n;
}

int KovOpusEncoder::JoinFrames(int frames)
{
    opus_repacketizer_init(m_repacketizer);
    for (int i = 0; i < frames; ++i) {
        const unsigned char* slot = m_slots.data() + static_cast<size_t>(i) * m_slotBytes;
        if (opus_repacketizer_cat(m_repacketizer, slot, m_slotLens[static_cast<size_t>(i)]) != OPUS_OK) {
            return kKovCodecErrCodec;
        }
    }
    const opus_int32 n =
        opus_repacketizer_out(m_repacketizer, m_joined.data(), static_cast<opus_int32>(m_joined.size()));
    return n < 0 ? kKovCodecErrCodec : n;
}

// Opus encoder: one call turns up to 120 ms of PCM into one Opus packet.
#ifndef KOV_OPUS_ENCODER_H
#define KOV_OPUS_ENCODER_H

#include <opus/opus.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "KovAudioCodec.h"

// Used by one thread at a time. Every buffer is allocated by Init; Encode
// allocates nothing.
class KovOpusEncoder final : public AudioEncoder {
public:
    KovOpusEncoder();
    KovOpusEncoder(const KovOpusEncoder&) = delete;
    KovOpusEncoder& operator=(const KovOpusEncoder&) = delete;
    ~KovOpusEncoder() override;

    // Consumes all inLen bytes (a whole number of sample frames, at most
    // 120 ms), cut into frames of the Init size, a final partial frame padded
    // with silence, and stores one packet of *outLen bytes in out. Returns
    // inLen. inLen 0 returns 0 with *outLen 0 (nothing to encode). Negative,
    // with *outLen 0 and out untouched, on any failure, including a packet
    // longer than outCap.
    int Encode(const char* in, int inLen, char* out, int outCap, int* outLen) override;

    // sampleFmt 1, 1 or 2 channels, 8/12/16/24/48 kHz, samplesPerPacket one
    // Opus frame duration (2.5 to 60 ms). 0 on success, negative otherwise;
    // a failed Init leaves the encoder unusable.
    int Init(int sampleFmt, int channels, int sampleRate, int samplesPerPacket) override;

    // Any thread: the complexity of the last packet, -1 before the first.
    int LastComplexity() const { return m_lastComplexity.load(std::memory_order_relaxed); }
    // Any thread: 0..10 fixes the complexity of the next packets, -1 follows
    // the controller again; taken at the next packet boundary. A pinned
    // encoder's encodes do not count in the controller's load.
    void Pin(int complexity) { m_pinned.store(complexity, std::memory_order_relaxed); }
    // The complexity of the last packet an Opus encoder made on the calling
    // thread, -1 when it made none.
    static int ThreadLastComplexity();

private:
    void Release();
    int Allocate(int channels, int sampleRate, int samplesPerPacket);
    int Configure();
    // Takes the controller's complexity when it moved; at a packet boundary only.
    int FollowComplexity();
    // EncodeFrames, its wall time, on one packet in several its CPU time, and
    // whether it followed the previous one too closely (the thread catching up)
    // told to the controller unless the encoder is pinned.
    int MeasuredEncode(const char* in, int samples, int frames);
    // The cores the encoding thread may run on, looked up again every 64 packets.
    int UsableCores();
    // Encodes and joins the frames of one call; returns the packet size or < 0.
    int EncodeFrames(const char* in, int samples, int frames);
    // Encodes frame `index` (samples from `in`, padded) into its slot; returns its size or < 0.
    int EncodeFrame(const char* in, int samples, int index);
    // Joins the frame packets into m_joined; returns the packet size or < 0.
    int JoinFrames(int frames);

    OpusEncoder* m_encoder = nullptr;
    OpusRepacketizer* m_repacketizer = nullptr;
    std::vector<opus_int16> m_frame;      // one frame of interleaved PCM
    std::vector<unsigned char> m_slots;   // one encoded packet per frame, m_slotBytes each
    std::vector<int> m_slotLens;          // size of each slot's packet
    std::vector<unsigned char> m_joined;  // the repacketized result
    int m_channels = 0;
    int m_frameSamples = 0;  // samples per channel per frame
    int m_maxFrames = 0;     // frames in 120 ms
    int m_slotBytes = 0;
    int m_sampleRate = 0;
    int m_complexity = -1;                  // set in the encoder; encoding thread only
    std::atomic<int> m_lastComplexity{-1};  // written by the encoding thread, read by any
    std::atomic<int> m_pinned{-1};          // written by any thread, read by the encoding thread
    int m_cores = 1;                        // encoding thread only
    int m_coresAge = 0;                     // packets until m_cores is looked up again; encoding thread only
    int m_cpuAge = 0;                       // packets until the next CPU time sample; encoding thread only
    int64_t m_lastStartNs = 0;              // the previous encode's start, 0 before the first; encoding thread only
    unsigned m_shard = 0;                   // the controller's counter shard; fixed at construction
    bool m_ready = false;
};

#endif  // KOV_OPUS_ENCODER_H

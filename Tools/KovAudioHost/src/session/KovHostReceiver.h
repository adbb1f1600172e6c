// The receiving end of the playback audio messages, used by the simulated
// client (0x1405) and by the metrics sink (0x3607): checks each packet's
// 13-byte header, decodes it by its marker (A1 A1: the play format, A2 A1:
// 16 kHz mono) with the project's codec library and writes what it heard to
// WAV (and the play-format packets to an Ogg Opus file when asked). Each
// packet is taken at once against the simulator's reference of its stream
// (KovHostReference fed the speaker chunk the packet carries): the packet's
// bytes against the reference packet, the decoded PCM against the
// reference's decode, and both against the original chunk for the SNR.
#ifndef KOV_HOST_RECEIVER_H
#define KOV_HOST_RECEIVER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovHostCapture.h"
#include "KovHostCommand.h"
#include "KovHostOggOpusWriter.h"
#include "KovHostPacket.h"
#include "KovHostReference.h"
#include "KovHostStreamCompare.h"
#include "KovHostStreamReport.h"

class AudioDecoder;
class KovHostSource;

struct KovHostReceiverSettings {
    // Path prefix of the WAV files ("<out>/session1_heard"); "_16k.wav" or
    // ".wav" is appended per stream; empty: no WAV files (the streams are
    // measured all the same).
    std::string wavPrefix;
    // The Ogg Opus file of the play-format stream (Opus only); empty: none.
    std::string opusPath;
    // What the speaker played (not owned; outlives the receiver), in chunks of
    // chunkFrames frames; null: no reference is made.
    const KovHostSource* speaker = nullptr;
    int chunkFrames = 0;
    // Where in each stream the report's plots are taken.
    double excerptAtSeconds = 0.0;
    // false: the packets are decoded and measured (level, completeness) but
    // no reference is made; the reference's encode is most of what a
    // receiver costs, which large runs cannot pay for every session.
    bool compare = true;
};

class KovHostReceiver {
public:
    explicit KovHostReceiver(KovHostReceiverSettings settings);
    ~KovHostReceiver();
    KovHostReceiver(const KovHostReceiver&) = delete;
    KovHostReceiver& operator=(const KovHostReceiver&) = delete;

    // Sets up both decoders (and references) for a play format (any thread).
    // A second call with the same format keeps the streams. 0, or -1 with a reason.
    int Configure(const KovHostAudioFormat& play, std::string* error);

    // One audio packet carrying speaker chunk n (any thread, serialised here),
    // made at encoder `complexity` (the reference encodes it the same way; -1:
    // unknown, the codec library's default). Never reads past len; broken
    // packets are counted and dropped.
    void OnPacket(uint64_t n, const unsigned char* packet, uint32_t len, int complexity = -1);

    struct Counts {
        uint64_t packets = 0;       // all packets offered
        uint64_t headerErrors = 0;  // short or malformed headers
        uint64_t decodeErrors = 0;  // decoder refused, or no decoder
        uint64_t playPackets = 0;   // A1 A1
        uint64_t rsPackets = 0;     // A2 A1
    };
    Counts GetCounts() const;

    // After the last packet: the two streams' measures.
    KovHostStreamReport Play() const;
    KovHostStreamReport Rs16k() const;
    // Why the Ogg Opus file is missing or incomplete; empty when whole or none asked for.
    std::string OpusError() const;
    void Close();

private:
    struct Stream {
        AudioDecoder* decoder = nullptr;  // owned
        KovHostCapture heard;
        KovHostReference reference;
        KovHostStreamCompare compare;
        KovHostReferenceCheck check;  // packet counts; the PCM counts come from compare
        int rate = 0;
        int channels = 0;
    };
    int ConfigureStream(Stream* s, const KovHostAudioFormat& play, int rate, int channels, std::string* error);
    void DecodeInto(Stream* s, const char* wavSuffix, const KovHostPacketView& view, uint64_t n, int complexity);
    // Encodes and decodes chunk n with the stream's reference; false when it could not.
    bool MakeReference(Stream* s, const KovHostPacketView& view, uint64_t n, int complexity);
    KovHostStreamReport ReportOf(const Stream& s) const;

    const KovHostReceiverSettings m_settings;
    mutable std::mutex m_lock;  // guards everything below
    bool m_configured = false;
    KovHostAudioFormat m_play;
    Stream m_streams[2];           // [0] play format, [1] 16 kHz mono
    std::vector<char> m_pcm;       // decoder output, allocated by Configure
    std::vector<int16_t> m_chunk;  // one speaker chunk, allocated by Configure
    KovHostOggOpusWriter m_opus;   // stream [0]'s packets, when asked
    Counts m_counts;
};

#endif  // KOV_HOST_RECEIVER_H

// The receiving end of the playback audio messages, used by the simulated
// client (0x1405) and by the metrics sink (0x3607): checks each packet's
// 13-byte header, decodes it by its marker (A1 A1: the play format, A2 A1:
// 16 kHz mono) with the project's codec library, writes what it heard to WAV
// and remembers which speaker chunk each packet carried, so that the report
// can rebuild exactly what went into the plug-in's encoder.
#ifndef KOV_HOST_RECEIVER_H
#define KOV_HOST_RECEIVER_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KovHostCapture.h"
#include "KovHostCommand.h"
#include "KovHostPacket.h"
#include "KovHostStreamReport.h"

class AudioDecoder;
class KovHostSource;

class KovHostReceiver {
public:
    // wavPrefix: path prefix of the WAV files ("<out>/session1_heard");
    // "_16k.wav" or ".wav" is appended per stream; empty: no WAV files (the
    // streams are measured all the same). maxSeconds bounds the
    // audio kept for the measures.
    KovHostReceiver(std::string wavPrefix, double maxSeconds);
    ~KovHostReceiver();
    KovHostReceiver(const KovHostReceiver&) = delete;
    KovHostReceiver& operator=(const KovHostReceiver&) = delete;

    // Sets up both decoders for a play format (any thread). A second call with
    // the same format keeps the streams. 0, or -1 with a reason.
    int Configure(const KovHostAudioFormat& play, std::string* error);

    // One audio packet carrying speaker chunk n (any thread, serialised here).
    // Never reads past len; broken packets are counted and dropped.
    void OnPacket(uint64_t n, const unsigned char* packet, uint32_t len);

    struct Counts {
        uint64_t packets = 0;       // all packets offered
        uint64_t headerErrors = 0;  // short or malformed headers
        uint64_t decodeErrors = 0;  // decoder refused, or no decoder
        uint64_t playPackets = 0;   // A1 A1
        uint64_t rsPackets = 0;     // A2 A1
    };
    Counts GetCounts() const;

    // After the last packet: the two streams measured against the speaker's
    // source (chunkFrames frames per chunk, in the play format).
    KovHostStreamReport AnalysePlay(const KovHostSource& speaker, int chunkFrames);
    KovHostStreamReport AnalyseRs16k(const KovHostSource& speaker, int chunkFrames);
    void Close();

private:
    struct Stream {
        AudioDecoder* decoder = nullptr;  // owned
        KovHostCapture heard;
        std::vector<uint64_t> chunks;  // speaker chunk of each decoded packet, reserved
        int rate = 0;
        int channels = 0;
    };
    void DecodeInto(Stream* s, const char* wavSuffix, const KovHostPacketView& view, uint64_t n);

    const std::string m_wavPrefix;
    const double m_maxSeconds;
    mutable std::mutex m_lock;  // guards everything below
    bool m_configured = false;
    KovHostAudioFormat m_play;
    Stream m_streams[2];      // [0] play format, [1] 16 kHz mono
    std::vector<char> m_pcm;  // decoder output, allocated by Configure
    Counts m_counts;
};

#endif  // KOV_HOST_RECEIVER_H

// The Opus packets of an Ogg Opus file (RFC 7845), read with libogg, for
// every client's microphone (--mic-opus). The file is untrusted input: its
// pages must pass libogg's checks, hold one logical stream that starts with
// a valid OpusHead (version 0.x, the record format's channel count, mapping
// family 0, no output gain) and OpusTags, and every audio packet must be a
// parseable Opus packet of exactly one record packet's duration, short
// enough for a microphone message. Anything else is refused with the reason.
// Immutable after Read; shared by every session's client.
#ifndef KOV_HOST_OPUS_PACKETS_H
#define KOV_HOST_OPUS_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <ogg/ogg.h>

#include "KovHostCommand.h"

// The largest file --mic-opus reads.
constexpr uint64_t kKovHostMaxOpusFileBytes = 64u << 20;

class KovHostOpusPackets {
public:
    // Null with *error when the file cannot be used for microphone packets of
    // the record format (codec 1).
    static std::unique_ptr<KovHostOpusPackets> Read(const std::string& path, const KovHostAudioFormat& record,
                                                    std::string* error);

    size_t Count() const { return m_offsets.size() - 1; }
    // Packet i (i < Count()).
    const unsigned char* Data(size_t i) const { return m_bytes.data() + m_offsets[i]; }
    size_t Bytes(size_t i) const { return m_offsets[i + 1] - m_offsets[i]; }
    int Channels() const { return m_channels; }
    int PreSkip() const { return m_preSkip; }
    const std::string& Path() const { return m_path; }

private:
    struct Reader;
    KovHostOpusPackets() = default;
    bool ReadAll(FILE* f, const KovHostAudioFormat& record, std::string* reason);
    bool TakePage(Reader* r, ogg_page* page, const KovHostAudioFormat& record, std::string* reason);
    bool TakePacket(int64_t no, const unsigned char* p, size_t len, const KovHostAudioFormat& record,
                    std::string* reason);
    int CheckHead(const unsigned char* p, size_t len, const KovHostAudioFormat& record, std::string* error);
    int AddAudio(const unsigned char* p, size_t len, const KovHostAudioFormat& record, std::string* error);

    std::string m_path;
    std::vector<unsigned char> m_bytes;  // every packet, end to end
    std::vector<size_t> m_offsets{0};    // packet i is [m_offsets[i], m_offsets[i + 1])
    int m_channels = 0;
    int m_preSkip = 0;
};

#endif  // KOV_HOST_OPUS_PACKETS_H

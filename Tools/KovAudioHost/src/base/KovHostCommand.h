// The client's reading of the plug-in's control messages: flat JSON objects of
// integers (configuration 0x140B, commands 0x1402/0x1403/0x1407/0x1408).
#ifndef KOV_HOST_COMMAND_H
#define KOV_HOST_COMMAND_H

#include <cstddef>
#include <cstdint>

// A parsed flat object. Fixed capacity, no allocation.
class KovHostFlatJson {
public:
    static constexpr int kMaxMembers = 16;
    static constexpr int kMaxKeyLen = 31;

    // Parses {"key":int,...} (white space allowed, keys without escapes,
    // values whole decimal int32). A NUL byte ends the text early. False on any
    // other input, on more than kMaxMembers members or on a longer key; the
    // object is then empty.
    bool Parse(const char* text, size_t len);
    // True and *value set when key is present.
    bool Get(const char* key, int32_t* value) const;
    int Count() const { return m_count; }

private:
    struct Member {
        char key[kMaxKeyLen + 1];
        int32_t value;
    };
    Member m_members[kMaxMembers] = {};
    int m_count = 0;
};

// The audio format of one direction as the plug-in announces it.
struct KovHostAudioFormat {
    int32_t codec = 0;
    int32_t sampleFmt = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t sampleNum = 0;  // samples per channel per packet

    // PCM bytes of one packet (16-bit samples).
    int32_t PacketBytes() const { return sampleNum * channels * 2; }
};

constexpr int32_t kKovCommandVersion = -24159;  // 0xFFFFA1A1 as a signed value

// Play or record start: "version" -24159 and the five format keys. False when
// one is missing or the version differs.
bool KovHostFormatFromCommand(const KovHostFlatJson& json, KovHostAudioFormat* out);
// Configuration message: both formats from the ten keys; sampleNum computed as
// samTimes * samples / 1000. False when a key is missing.
bool KovHostFormatsFromConfig(const KovHostFlatJson& json, KovHostAudioFormat* play, KovHostAudioFormat* record);
// A format the project's codec and resampler can handle: 16-bit samples,
// 1 or 2 channels, 8..48 kHz, codec 0 or 1, 1..120 ms packets.
bool KovHostFormatUsable(const KovHostAudioFormat& format);

#endif  // KOV_HOST_COMMAND_H

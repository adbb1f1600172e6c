// Writes the seed corpora of the fuzz targets: valid microphone packets made
// by our own encoders (PCM and Opus, both markers), a few message sequences
// around them, and ring call sequences with the peer's writes between them.
//   KovFuzzSeeds <audio data corpus dir> <dispatch corpus dir> <shared ring corpus dir>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KovAudioCodec.h"
#include "KovAudioWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 13-byte audio packet header with the given marker.
Bytes Header(uint16_t marker)
{
    Bytes header(kKovPacketHeaderSize);
    KovAudioPacketWriteHeader(header.data(), KovAudioPacketHeaderFor(marker));
    return header;
}

// 20 ms of a 1 kHz sine, interleaved 16-bit.
std::vector<char> Sine(int rate, int channels)
{
    const int frames = rate / 50;
    std::vector<char> out(static_cast<size_t>(frames * channels * 2));
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / rate)));
        for (int c = 0; c < channels; ++c) {
            const size_t at = static_cast<size_t>((i * channels + c) * 2);
            out[at] = static_cast<char>(v & 0xFF);
            out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    }
    return out;
}

// One packet: header and the codec output of 20 ms of sine.
bool Packet(int codec, uint16_t marker, int rate, int channels, Bytes* out)
{
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(codec));
    if (!enc || enc->Init(1, channels, rate, rate / 50) != 0) {
        return false;
    }
    const std::vector<char> pcm = Sine(rate, channels);
    std::vector<char> coded(5120);
    int n = 0;
    if (enc->Encode(pcm.data(), static_cast<int>(pcm.size()), coded.data(), 5120, &n) != static_cast<int>(pcm.size()) ||
        n <= 0) {
        return false;
    }
    *out = Header(marker);
    out->insert(out->end(), coded.begin(), coded.begin() + n);
    return true;
}

bool Write(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// A dispatch record: table selector, 2-byte length, payload.
void Record(Bytes* seq, uint8_t selector, const Bytes& payload = {})
{
    seq->push_back(selector);
    seq->push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    seq->push_back(static_cast<uint8_t>(payload.size() >> 8));
    seq->insert(seq->end(), payload.begin(), payload.end());
}

// Selectors of the dispatch target's type table.
constexpr uint8_t kDisconnect = 1;
constexpr uint8_t kAudioData = 9;
constexpr uint8_t kSyncCfg = 10;
constexpr uint8_t kPlay = 0x7F;

// Operations of the shared ring target: [op][which] then the arguments.
enum RingOp : uint8_t {
    kPoke = 0,
    kPokeWord = 1,
    kLevel = 2,
    kRead = 3,
    kWrite = 4,
    kDropAtReader = 5,
    kDropAtWriter = 6,
    kGetStatus = 7,
    kSetStatus = 8,
    kDeviceWrite = 9,
    kDeviceRead = 10,
    kCapture = 11,
};
// `which`: bit 0 picks the playback (0) or recording (1) ring; for a poke,
// which % 3 picks the session object or a ring and bit 7 the whole object.
void RingCall(Bytes* seq, RingOp op, uint8_t which, uint64_t arg = 0, int argBytes = 0)
{
    seq->push_back(op);
    seq->push_back(which);
    for (int i = 0; i < argBytes; ++i) {
        seq->push_back(static_cast<uint8_t>(arg >> (8 * i)));
    }
}

void PokeWord(Bytes* seq, uint8_t object, uint8_t word, uint64_t value)
{
    RingCall(seq, kPokeWord, object, word, 1);
    for (int i = 0; i < 8; ++i) {
        seq->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Ring call sequences: plain traffic both ways, then the same with the
// peer's writes of extreme positions and status words between the calls.
std::vector<std::pair<const char*, Bytes>> RingSeeds()
{
    std::vector<std::pair<const char*, Bytes>> seeds;
    Bytes plain;
    RingCall(&plain, kDeviceWrite, 0, 3840, 3);
    RingCall(&plain, kLevel, 0);
    RingCall(&plain, kRead, 0, 3840, 3);
    RingCall(&plain, kWrite, 1, 3840, 3);
    RingCall(&plain, kCapture, 1, 1, 1);
    RingCall(&plain, kDeviceRead, 1, 3840, 3);
    RingCall(&plain, kGetStatus, 1, 0, 2);
    RingCall(&plain, kSetStatus, 1, 0, 4);
    RingCall(&plain, kDropAtReader, 0);
    RingCall(&plain, kDropAtWriter, 1);
    seeds.emplace_back("ring_plain", plain);
    Bytes positions;
    RingCall(&positions, kDeviceWrite, 0, 7680, 3);
    for (uint8_t word = 0; word < 32; ++word) {
        PokeWord(&positions, 1, word, word % 2 == 0 ? ~0ull : 524289);
        RingCall(&positions, kLevel, 0);
        RingCall(&positions, kRead, 0, 3840, 3);
        RingCall(&positions, kDeviceWrite, 0, 3840, 3);
    }
    seeds.emplace_back("ring_positions", positions);
    Bytes record;
    for (uint8_t word = 0; word < 32; ++word) {
        PokeWord(&record, 2, word, 1ull << 63);
        RingCall(&record, kWrite, 1, 600000, 3);
        RingCall(&record, kDeviceRead, 1, 600000, 3);
        RingCall(&record, kGetStatus, 1, 0, 2);
    }
    seeds.emplace_back("ring_record", record);
    Bytes data;
    RingCall(&data, kPoke, 0x81, 100000, 3);
    data.push_back(64);
    data.insert(data.end(), 64, 0xEE);
    RingCall(&data, kDeviceWrite, 0, 524288, 3);
    RingCall(&data, kRead, 0, 524288, 3);
    seeds.emplace_back("ring_data", data);
    return seeds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <audio data corpus dir> <dispatch corpus dir> <shared ring corpus dir>\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path audio = argv[1];
    const std::filesystem::path dispatch = argv[2];
    const std::filesystem::path ring = argv[3];
    std::error_code ec;
    std::filesystem::create_directories(audio, ec);
    std::filesystem::create_directories(dispatch, ec);
    std::filesystem::create_directories(ring, ec);
    for (const auto& seed : RingSeeds()) {
        if (!Write(ring / seed.first, seed.second)) {
            return 1;
        }
    }

    struct Kind {
        const char* name;
        int codec;
        uint16_t marker;
        int rate;
        int channels;
    } kinds[] = {{"pcm_play", 0, 0xA1A1, 48000, 2},
                 {"pcm_metrics", 0, 0xA1A2, 16000, 1},
                 {"opus_play", 1, 0xA1A1, 48000, 2},
                 {"opus_metrics", 1, 0xA1A2, 16000, 1}};
    Bytes opusPlay;
    Bytes opusMetrics;
    for (const Kind& k : kinds) {
        Bytes packet;
        if (!Packet(k.codec, k.marker, k.rate, k.channels, &packet)) {
            std::fprintf(stderr, "cannot encode %s\n", k.name);
            return 1;
        }
        Bytes input{static_cast<uint8_t>(k.codec)};
        input.insert(input.end(), packet.begin(), packet.end());
        if (!Write(audio / k.name, input)) {
            return 1;
        }
        if (k.codec == 1) {
            (k.marker == 0xA1A1 ? opusPlay : opusMetrics) = packet;
        }
    }

    const std::vector<char> sine = Sine(48000, 2);
    const Bytes played(sine.begin(), sine.end());
    Bytes session{0};
    Record(&session, kAudioData, opusPlay);
    Record(&session, kSyncCfg);
    Record(&session, kPlay, played);
    Record(&session, kDisconnect);
    Record(&session, kAudioData, opusPlay);
    Bytes metrics{3};
    Record(&metrics, kPlay, played);
    Record(&metrics, kAudioData, opusMetrics);
    Record(&metrics, kAudioData, opusPlay);
    if (!Write(dispatch / "session", session) || !Write(dispatch / "metrics", metrics)) {
        return 1;
    }
    return 0;
}

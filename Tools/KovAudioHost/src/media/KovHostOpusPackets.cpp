/*
 * Reads an Ogg Opus file block by block and keeps its audio packets in memory. ReadAll feeds the
 * blocks to libogg's sync layer; each complete page goes to TakePage and each packet from it to
 * TakePacket, which chooses the head check, the tags check or AddAudio by packet number. The first
 * step that fails sets the reason and the failure passes up to Read, which puts the path before it
 * and returns null. A caller therefore gets an object only after the whole read has succeeded.
 */
#include "KovHostOpusPackets.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KovHostPacket.h"

namespace {

constexpr size_t kReadBlock = 65536;
// Limit on the total playing time; with 20 ms packets it allows 30000 of them.
constexpr double kMaxSeconds = 600.0;

unsigned Le16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

// Each byte is widened before its shift, since a byte promoted to int could overflow when shifted
// by 24.
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// OpusTags: magic, vendor string, comment count, each comment; every length
// within the packet.
bool TagsValid(const unsigned char* p, size_t len)
{
    // 16 bytes is the least possible: the magic, a vendor length and a comment count, with both of
    // them zero.
    if (len < 16 || std::memcmp(p, "OpusTags", 8) != 0) {
        return false;
    }
    size_t pos = 8;
    const uint32_t vendor = Le32(p + pos);
    pos += 4;
    // The checks subtract from len rather than add to pos, so a huge length cannot wrap around.
    // With len 20 and pos 12, a vendor string of up to 4 bytes passes, as the comment count needs
    // the other 4.
    if (vendor > len - pos || len - pos - vendor < 4) {
        return false;
    }
    pos += vendor;
    const uint32_t count = Le32(p + pos);
    pos += 4;
    // An inflated count cannot keep the loop going, because each round uses up at least 4 bytes or
    // returns.
    for (uint32_t i = 0; i < count; ++i) {
        if (len - pos < 4) {
            return false;
        }
        const uint32_t n = Le32(p + pos);
        pos += 4;
        if (n > len - pos) {
            return false;
        }
        pos += n;
    }
    // Bytes after the last comment, such as padding, are accepted.
    return true;
}

}  // namespace

int KovHostOpusPackets::CheckHead(const unsigned char* p, size_t len, const KovHostAudioFormat& record,
                                  std::string* error)
{
    // 19 bytes is the full header for mapping family 0, so the fixed offsets read below all lie
    // within the packet. The input sample rate at offset 12 is not looked at.
    if (len < 19 || std::memcmp(p, "OpusHead", 8) != 0) {
        *error = "the first packet is no OpusHead (not an Ogg Opus file)";
        return -1;
    }
    // The high four bits are the major version, so values 0 to 15 pass.
    if ((p[8] >> 4) != 0) {
        *error = "OpusHead version " + std::to_string(p[8]) + " is not 0.x";
        return -1;
    }
    if (p[18] != 0) {
        *error = "channel mapping family " + std::to_string(p[18]) + " (only 0, mono or stereo, is taken)";
        return -1;
    }
    m_channels = p[9];
    if (m_channels != record.channels) {
        *error = std::to_string(m_channels) + " channel(s); the microphone takes " + std::to_string(record.channels);
        return -1;
    }
    if (Le16(p + 16) != 0) {
        *error = "an output gain is set, which the microphone path would not apply";
        return -1;
    }
    m_preSkip = static_cast<int>(Le16(p + 10));
    return 0;
}

int KovHostOpusPackets::AddAudio(const unsigned char* p, size_t len, const KovHostAudioFormat& record,
                                 std::string* error)
{
    // Count() is the number of packets stored so far, so messages number audio packets from 0 and
    // leave out the two headers.
    const std::string where = "audio packet " + std::to_string(Count());
    if (len == 0 || len > kKovPacketMaxCodecBytes) {
        *error = where + " has " + std::to_string(len) + " bytes (1.." + std::to_string(kKovPacketMaxCodecBytes) +
                 " fit a microphone message)";
        return -1;
    }
    const int samples = opus_packet_get_nb_samples(p, static_cast<opus_int32>(len), 48000);
    if (samples <= 0) {
        *error = where + " is no Opus packet";
        return -1;
    }
    // The microphone path takes packets of exactly one record period.
    const int64_t want = static_cast<int64_t>(record.sampleNum) * 48000 / record.sampleRate;
    // Both sides are in 48 kHz samples: a record period of 320 samples at 16000 Hz gives a want of
    // 960, or 20 ms.
    if (samples != want) {
        char text[160];
        std::snprintf(text, sizeof text,
                      " lasts %.1f ms; the microphone takes %.1f ms packets (opusenc --framesize %d)", samples / 48.0,
                      static_cast<double>(want) / 48.0, static_cast<int>(want / 48));
        *error = where + text;
        return -1;
    }
    // Stored packets all have the same duration, so the count gives the total. At 960 samples,
    // packet 30000 reaches exactly 600 s and is kept; the next is refused.
    if (static_cast<double>(Count() + 1) * samples / 48000.0 > kMaxSeconds) {
        *error = "longer than " + std::to_string(static_cast<int>(kMaxSeconds)) + " s";
        return -1;
    }
    m_bytes.insert(m_bytes.end(), p, p + len);
    // The new end offset is what raises Count(). The list starts with a 0, so it stays one entry
    // longer than the number of packets.
    m_offsets.push_back(m_bytes.size());
    return 0;
}

// libogg's state while a file is read; every step returns false with the reason.
struct KovHostOpusPackets::Reader {
    ogg_sync_state sync;
    ogg_stream_state stream;
    bool haveStream = false;
    long serial = 0;
    int64_t packetNo = 0;
    bool ended = false;

    Reader() { ogg_sync_init(&sync); }
    ~Reader()
    {
        // The stream state is initialised only when the first page arrives, so a read that fails
        // earlier has none to clear.
        if (haveStream) {
            ogg_stream_clear(&stream);
        }
        ogg_sync_clear(&sync);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

bool KovHostOpusPackets::TakePage(Reader* r, ogg_page* page, const KovHostAudioFormat& record, std::string* reason)
{
    // The first page fixes the serial number, and later pages must carry the same one.
    if (!r->haveStream) {
        if (ogg_page_bos(page) == 0) {
            *reason = "the first page does not begin a stream";
            return false;
        }
        r->serial = ogg_page_serialno(page);
        ogg_stream_init(&r->stream, static_cast<int>(r->serial));
        r->haveStream = true;
    } else if (ogg_page_serialno(page) != r->serial) {
        *reason = "more than one logical stream (only one Opus stream is taken)";
        return false;
    }
    if (ogg_stream_pagein(&r->stream, page) != 0) {
        *reason = "an Ogg page out of its stream";
        return false;
    }
    // Stops ReadAll from reading another block; pages already buffered are still taken.
    r->ended = r->ended || ogg_page_eos(page) != 0;
    ogg_packet packet;
    int rc = 0;
    // Zero means that no complete packet is left: one that continues on the next page stays in the
    // stream state until that page comes. A negative value reports a gap.
    while ((rc = ogg_stream_packetout(&r->stream, &packet)) != 0) {
        if (rc < 0) {
            *reason = "a page is missing (packet " + std::to_string(r->packetNo) + " is lost)";
            return false;
        }
        if (!TakePacket(r->packetNo++, packet.packet, static_cast<size_t>(packet.bytes), record, reason)) {
            return false;
        }
    }
    return true;
}

bool KovHostOpusPackets::TakePacket(int64_t no, const unsigned char* p, size_t len, const KovHostAudioFormat& record,
                                    std::string* reason)
{
    if (no == 0) {
        return CheckHead(p, len, record, reason) == 0;
    }
    if (no == 1) {
        if (!TagsValid(p, len)) {
            *reason = "the second packet is no valid OpusTags";
            return false;
        }
        return true;
    }
    return AddAudio(p, len, record, reason) == 0;
}

bool KovHostOpusPackets::ReadAll(FILE* f, const KovHostAudioFormat& record, std::string* reason)
{
    Reader r;
    uint64_t total = 0;
    // Reading ends at the page marked as last or at the end of the file, so a file without that
    // mark is accepted too.
    while (!r.ended) {
        char* buf = ogg_sync_buffer(&r.sync, static_cast<long>(kReadBlock));
        if (buf == nullptr) {
            *reason = "out of memory";
            return false;
        }
        const size_t got = std::fread(buf, 1, kReadBlock, f);
        total += got;
        if (total > kKovHostMaxOpusFileBytes) {
            *reason = "larger than 64 MiB";
            return false;
        }
        ogg_sync_wrote(&r.sync, static_cast<long>(got));
        ogg_page page;
        int rc = 0;
        while ((rc = ogg_sync_pageout(&r.sync, &page)) != 0) {
            // A negative result means libogg skipped bytes to find a page again. The file is
            // refused there rather than read on with a hole.
            if (rc < 0) {
                *reason = "a damaged Ogg page (bad checksum or lost bytes) before byte " + std::to_string(total);
                return false;
            }
            if (!TakePage(&r, &page, record, reason)) {
                return false;
            }
        }
        if (got == 0) {
            break;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(f) != 0) {
        *reason = "read error";
        return false;
    }
    if (r.packetNo < 2) {
        *reason = r.haveStream ? "the headers are incomplete" : "no Ogg page (not an Ogg Opus file)";
        return false;
    }
    if (Count() == 0) {
        *reason = "no audio packets";
        return false;
    }
    return true;
}

std::unique_ptr<KovHostOpusPackets> KovHostOpusPackets::Read(const std::string& path, const KovHostAudioFormat& record,
                                                             std::string* error)
{
    // AddAudio divides by sampleRate, so a zero must be stopped before any packet is read.
    if (record.codec != 1 || record.sampleRate <= 0 || record.sampleNum <= 0) {
        *error = path + ": the microphone's codec is not Opus";
        return nullptr;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<KovHostOpusPackets> out(new KovHostOpusPackets());
    out->m_path = path;
    std::string reason;
    const bool ok = out->ReadAll(f, record, &reason);
    std::fclose(f);
    if (!ok) {
        *error = path + ": " + reason;
        return nullptr;
    }
    return out;
}

/*
 * Loads an Ogg Opus file as a run of audio packets that fit the microphone's format. Read pulls
 * pages and packets out with libogg and sends the first packet to CheckHead, the second to
 * TagsValid and the later ones to AddAudio, which appends them to the object. The first failure
 * sets a reason and ends the loops; the shared clean-up at the end then runs, and the caller gets
 * null and the reason prefixed with the path.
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
constexpr double kMaxSeconds = 600.0;

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 0x38
// 0x01 gives 312.
unsigned Le16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// OpusTags: magic, vendor string, comment count, each comment; every length
// within the packet.
bool TagsValid(const unsigned char* p, size_t len)
{
    // 16 bytes are the magic (8), the vendor length (4) and the comment count (4), so the length
    // can be read below without a further check.
    if (len < 16 || std::memcmp(p, "OpusTags", 8) != 0) {
        return false;
    }
    size_t pos = 8;
    const uint32_t vendor = Le32(p + pos);
    pos += 4;
    // pos never exceeds len, so subtracting cannot wrap, whereas adding a huge vendor length to
    // pos could. With len 20 and pos 12, a vendor of 4 bytes leaves the 4 for the count; one of 5
    // is refused.
    if (vendor > len - pos || len - pos - vendor < 4) {
        return false;
    }
    pos += vendor;
    const uint32_t count = Le32(p + pos);
    pos += 4;
    // A huge count cannot keep the loop running, as each comment takes at least 4 bytes of the
    // packet. Bytes left after the last comment are accepted.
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
    return true;
}

}  // namespace

int KovHostOpusPackets::CheckHead(const unsigned char* p, size_t len, const KovHostAudioFormat& record,
                                  std::string* error)
{
    // 19 bytes is the size of an OpusHead with mapping family 0; the last byte read below is
    // p[18].
    if (len < 19 || std::memcmp(p, "OpusHead", 8) != 0) {
        *error = "the first packet is no OpusHead (not an Ogg Opus file)";
        return -1;
    }
    // The upper four bits are the major version: 1 to 15 pass, 16 does not.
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
    // Pre-skip counts samples at 48 kHz, whatever rate the source had: 312 is 6.5 ms.
    m_preSkip = static_cast<int>(Le16(p + 10));
    return 0;
}

int KovHostOpusPackets::AddAudio(const unsigned char* p, size_t len, const KovHostAudioFormat& record,
                                 std::string* error)
{
    const std::string where = "audio packet " + std::to_string(Count());
    if (len == 0 || len > kKovPacketMaxCodecBytes) {
        *error = where + " has " + std::to_string(len) + " bytes (1.." + std::to_string(kKovPacketMaxCodecBytes) +
                 " fit a microphone message)";
        return -1;
    }
    // Counted at 48 kHz, the scale that want uses below; a malformed packet gives a negative
    // result.
    const int samples = opus_packet_get_nb_samples(p, static_cast<opus_int32>(len), 48000);
    if (samples <= 0) {
        *error = where + " is no Opus packet";
        return -1;
    }
    // The microphone path takes packets of exactly one record period.
    const int64_t want = static_cast<int64_t>(record.sampleNum) * 48000 / record.sampleRate;
    // For 320 samples at 16000 Hz, want is 320 * 48000 / 16000 = 960, or 20 ms. The product is
    // formed in 64 bits, so it cannot overflow an int.
    if (samples != want) {
        char text[160];
        std::snprintf(text, sizeof text,
                      " lasts %.1f ms; the microphone takes %.1f ms packets (opusenc --framesize %d)", samples / 48.0,
                      static_cast<double>(want) / 48.0, static_cast<int>(want / 48));
        *error = where + text;
        return -1;
    }
    // All accepted packets last equally long, so count times samples is the whole duration. At 960
    // samples, packet 30000 reaches exactly 600 s and is taken; the next is refused.
    if (static_cast<double>(Count() + 1) * samples / 48000.0 > kMaxSeconds) {
        *error = "longer than " + std::to_string(static_cast<int>(kMaxSeconds)) + " s";
        return -1;
    }
    m_bytes.insert(m_bytes.end(), p, p + len);
    // Packets lie back to back in m_bytes without lengths, so the end position recorded here is
    // what separates one from the next.
    m_offsets.push_back(m_bytes.size());
    return 0;
}

std::unique_ptr<KovHostOpusPackets> KovHostOpusPackets::Read(const std::string& path, const KovHostAudioFormat& record,
                                                             std::string* error)
{
    std::unique_ptr<KovHostOpusPackets> out(new KovHostOpusPackets());
    out->m_path = path;
    std::string reason;
    // Also keeps AddAudio from dividing by a zero sample rate.
    if (record.codec != 1 || record.sampleRate <= 0 || record.sampleNum <= 0) {
        *error = path + ": the microphone's codec is not Opus";
        return nullptr;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool haveStream = false;
    long serial = 0;
    int64_t packetNo = 0;
    uint64_t total = 0;
    bool eos = false;
    bool failed = false;
    while (!failed && !eos) {
        char* buf = ogg_sync_buffer(&sync, static_cast<long>(kReadBlock));
        const size_t got = buf != nullptr ? std::fread(buf, 1, kReadBlock, f) : 0;
        total += got;
        // The total includes the block just read, so an oversized file is refused before that
        // block reaches libogg.
        if (buf == nullptr || total > kKovHostMaxOpusFileBytes) {
            reason = buf == nullptr ? "out of memory" : "larger than 64 MiB";
            failed = true;
            break;
        }
        ogg_sync_wrote(&sync, static_cast<long>(got));
        ogg_page page;
        int rc = 0;
        // 1 is a complete page, 0 asks for more data, and a negative value means bytes were
        // skipped to find a page, which is treated as damage.
        while (!failed && (rc = ogg_sync_pageout(&sync, &page)) != 0) {
            if (rc < 0) {
                reason = "a damaged Ogg page (bad checksum or lost bytes) before byte " + std::to_string(total);
                failed = true;
                break;
            }
            if (!haveStream) {
                if (ogg_page_bos(&page) == 0) {
                    reason = "the first page does not begin a stream";
                    failed = true;
                    break;
                }
                serial = ogg_page_serialno(&page);
                ogg_stream_init(&stream, static_cast<int>(serial));
                // stream is uninitialised until this point; the flag tells the clean-up whether it
                // may be cleared.
                haveStream = true;
            } else if (ogg_page_serialno(&page) != serial) {
                reason = "more than one logical stream (only one Opus stream is taken)";
                failed = true;
                break;
            }
            if (ogg_stream_pagein(&stream, &page) != 0) {
                reason = "an Ogg page out of its stream";
                failed = true;
                break;
            }
            ogg_packet packet;
            int prc = 0;
            while (!failed && (prc = ogg_stream_packetout(&stream, &packet)) != 0) {
                // libogg reports a gap in the page numbers this way.
                if (prc < 0) {
                    reason = "a page is missing (packet " + std::to_string(packetNo) + " is lost)";
                    failed = true;
                    break;
                }
                // The data belongs to libogg and lasts only until a later call on the stream, so
                // AddAudio copies it at once.
                const auto* p = packet.packet;
                const size_t len = static_cast<size_t>(packet.bytes);
                if (packetNo == 0) {
                    failed = out->CheckHead(p, len, record, &reason) != 0;
                } else if (packetNo == 1) {
                    failed = !TagsValid(p, len);
                    if (failed) {
                        reason = "the second packet is no valid OpusTags";
                    }
                } else {
                    failed = out->AddAudio(p, len, record, &reason) != 0;
                }
                ++packetNo;
            }
            // Noted after the page's packets are taken. Pages already buffered are still gone
            // through; only further reading stops.
            eos = eos || ogg_page_eos(&page) != 0;
        }
        // A short read is not the end; only a read of 0 bytes is, at end of file or on an error,
        // which ferror tells apart below.
        if (got == 0) {
            break;
        }
    }
    // Must be asked before fclose, after which f is invalid.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (haveStream) {
        ogg_stream_clear(&stream);
    }
    ogg_sync_clear(&sync);
    // These later checks run only without an earlier failure, so the first reason is the one
    // reported.
    if (!failed && readError) {
        reason = "read error";
        failed = true;
    }
    if (!failed && packetNo < 2) {
        reason = haveStream ? "the headers are incomplete" : "no Ogg page (not an Ogg Opus file)";
        failed = true;
    }
    if (!failed && out->Count() == 0) {
        reason = "no audio packets";
        failed = true;
    }
    if (failed) {
        *error = path + ": " + reason;
        return nullptr;
    }
    return out;
}

/*
 * Packs Opus packets into Ogg pages and writes them to a file. Open submits the two header
 * packets; WritePacket then submits the packet held from the call before and keeps the new one,
 * and Close submits the last with the end-of-stream flag. Submit hands packets to libogg and
 * WritePages moves finished pages to the file, both counting failures in m_writeErrors. Without an
 * open file WritePacket drops its data and Close only repeats the stored result.
 */
#include "KovHostOggOpusWriter.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "KovHostPacket.h"

struct KovHostOggOpusWriter::State {
    ogg_stream_state stream;
};

namespace {

constexpr char kVendor[] = "kov-audio-host";

// Low byte first, as Ogg Opus headers require: 312 (0x0138) goes out as 0x38, 0x01.
void PutLe16(std::vector<unsigned char>* out, unsigned v)
{
    out->push_back(static_cast<unsigned char>(v & 0xff));
    out->push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void PutLe32(std::vector<unsigned char>* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
    }
}

// The header comes to 19 bytes: 8 of magic, version, channel count, 2 of pre-skip, 4 of rate, 2 of
// gain and the mapping family.
std::vector<unsigned char> OpusHead(int channels, int preSkip)
{
    std::vector<unsigned char> h{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<unsigned char>(channels)};
    PutLe16(&h, static_cast<unsigned>(preSkip));
    PutLe32(&h, 48000);  // input sample rate: the stream's own
    PutLe16(&h, 0);      // output gain
    h.push_back(0);      // mapping family 0: mono or stereo
    return h;
}

std::vector<unsigned char> OpusTags()
{
    std::vector<unsigned char> t{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    // The length leaves out the terminating zero, which the format does not store: 14 bytes here.
    PutLe32(&t, static_cast<uint32_t>(sizeof kVendor - 1));
    t.insert(t.end(), kVendor, kVendor + sizeof kVendor - 1);
    PutLe32(&t, 0);  // no user comments
    return t;
}

}  // namespace

KovHostOggOpusWriter::KovHostOggOpusWriter() = default;

KovHostOggOpusWriter::~KovHostOggOpusWriter()
{
    Close();
}

int KovHostOggOpusWriter::Open(const std::string& path, int channels, int preSkip)
{
    Close();
    m_path = path;
    m_error.clear();
    // Mapping family 0 allows one or two channels, and pre-skip must fit its 16-bit field.
    if (channels < 1 || channels > 2 || preSkip < 0 || preSkip > 65535) {
        m_error = path + ": no Ogg Opus stream for " + std::to_string(channels) + " channel(s)";
        return -1;
    }
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        m_error = path + ": " + std::strerror(errno);
        return -1;
    }
    m_state.reset(new State());
    // Any serial number will do for a file of one stream; the path's keeps files apart.
    const int serial = static_cast<int>(std::hash<std::string>()(path) & 0x7fffffff);
    ogg_stream_init(&m_state->stream, serial);
    // The size set here is also the longest packet WritePacket accepts, which keeps its memcpy
    // within the buffer.
    m_held.assign(kKovPacketMaxCodecBytes, 0);
    m_holding = false;
    m_granule = 0;
    m_packetNo = 0;
    m_packets = 0;
    m_writeErrors = 0;
    const std::vector<unsigned char> head = OpusHead(channels, preSkip);
    const std::vector<unsigned char> tags = OpusTags();
    Submit(head.data(), head.size(), 0, false);
    WritePages(true);  // the head alone on the first page
    Submit(tags.data(), tags.size(), 0, false);
    WritePages(true);  // audio starts on a page of its own
    return m_writeErrors == 0 ? 0 : -1;
}

void KovHostOggOpusWriter::Submit(const unsigned char* data, size_t len, int64_t granule, bool last)
{
    ogg_packet p{};
    // The field is not const, but libogg copies the bytes in ogg_stream_packetin, so the caller
    // may reuse its buffer at once.
    p.packet = const_cast<unsigned char*>(data);
    p.bytes = static_cast<long>(len);
    p.b_o_s = m_packetNo == 0 ? 1 : 0;
    p.e_o_s = last ? 1 : 0;
    p.granulepos = granule;
    p.packetno = m_packetNo++;
    if (ogg_stream_packetin(&m_state->stream, &p) != 0) {
        ++m_writeErrors;
    }
}

void KovHostOggOpusWriter::WritePages(bool flush)
{
    ogg_page page;
    // A flush forces out a page that is only partly filled; pageout waits until libogg has
    // gathered enough for one.
    while ((flush ? ogg_stream_flush(&m_state->stream, &page) : ogg_stream_pageout(&m_state->stream, &page)) != 0) {
        const bool ok =
            std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), m_file) ==
                static_cast<size_t>(page.header_len) &&
            std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), m_file) == static_cast<size_t>(page.body_len);
        if (!ok) {
            ++m_writeErrors;
        }
    }
}

void KovHostOggOpusWriter::WritePacket(const unsigned char* data, size_t len)
{
    if (m_file == nullptr) {
        return;
    }
    // Counted at 48 kHz whatever rate the packet was coded at, so 20 ms gives 960.
    const int samples = data != nullptr && len > 0 && len <= m_held.size()
                            ? opus_packet_get_nb_samples(data, static_cast<opus_int32>(len), 48000)
                            : OPUS_BAD_ARG;
    if (samples <= 0) {
        ++m_writeErrors;
        return;
    }
    // The held packet goes out before m_granule grows, so it carries its own end position: with 20
    // ms packets the first is submitted at 960 when the second arrives, and the second is then
    // held at 1920.
    if (m_holding) {
        Submit(m_held.data(), m_heldLen, m_granule, false);
        WritePages(false);
    }
    std::memcpy(m_held.data(), data, len);
    m_heldLen = len;
    m_holding = true;
    m_granule += samples;
    ++m_packets;
}

int KovHostOggOpusWriter::Close()
{
    if (m_file == nullptr) {
        return m_error.empty() ? 0 : -1;
    }
    if (m_holding) {
        Submit(m_held.data(), m_heldLen, m_granule, true);
        m_holding = false;
    }
    WritePages(true);
    ogg_stream_clear(&m_state->stream);
    m_state.reset();
    // The result of fclose matters because buffered bytes may reach the disk only here.
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if ((m_writeErrors > 0 || !closed) && m_error.empty()) {
        m_error = m_path + ": " + std::to_string(m_writeErrors) + " write(s) failed";
    }
    return m_error.empty() ? 0 : -1;
}

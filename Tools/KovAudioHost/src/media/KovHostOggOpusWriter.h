// Writes a stream of Opus packets as an Ogg Opus file (RFC 7845) with
// libogg: an OpusHead page (channel count, pre-skip, 48 kHz input rate, no
// gain, mapping family 0), an OpusTags page, then the packets with the
// granule position of each page: 48 kHz samples decoded up to its last
// complete packet, pre-skip included. The last packet is held back until
// Close, which marks it as the end of the stream.
// One thread at a time (the owner serialises). Open allocates; WritePacket
// allocates nothing beyond what libogg grows to once.
#ifndef KOV_HOST_OGG_OPUS_WRITER_H
#define KOV_HOST_OGG_OPUS_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class KovHostOggOpusWriter {
public:
    KovHostOggOpusWriter();
    ~KovHostOggOpusWriter();  // closes
    KovHostOggOpusWriter(const KovHostOggOpusWriter&) = delete;
    KovHostOggOpusWriter& operator=(const KovHostOggOpusWriter&) = delete;

    // Creates the file and writes both headers. 0, or -1 with Error() set.
    int Open(const std::string& path, int channels, int preSkip);
    // One Opus packet; a packet whose duration does not parse is refused and
    // counted as an error.
    void WritePacket(const unsigned char* data, size_t len);
    // Writes the held packet as the last and closes. 0, or -1 with Error() set.
    int Close();

    bool IsOpen() const { return m_file != nullptr; }
    uint64_t Packets() const { return m_packets; }
    // Why the file is missing or incomplete; empty when it is whole.
    const std::string& Error() const { return m_error; }

private:
    struct State;
    void Submit(const unsigned char* data, size_t len, int64_t granule, bool last);
    void WritePages(bool flush);

    std::unique_ptr<State> m_state;  // libogg's stream state
    FILE* m_file = nullptr;          // owned
    std::string m_path;
    std::string m_error;
    std::vector<unsigned char> m_held;  // the packet held back, fixed capacity
    size_t m_heldLen = 0;
    bool m_holding = false;
    int64_t m_granule = 0;  // 48 kHz samples up to the held packet's end
    int64_t m_packetNo = 0;
    uint64_t m_packets = 0;
    uint64_t m_writeErrors = 0;
};

#endif  // KOV_HOST_OGG_OPUS_WRITER_H

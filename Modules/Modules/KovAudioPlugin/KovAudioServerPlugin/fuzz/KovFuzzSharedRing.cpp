// The wave rings against a peer that writes anything into their shared
// objects. One session's objects are created through ringbridge64's API (the
// plug-in's side and the device side of both rings) and mapped a second time
// as the peer would map them; the input is a sequence of ring calls and of
// writes of the input's bytes into the objects' control blocks and data,
// between the calls. Whatever the objects hold, every call must stay inside
// its buffers (AddressSanitizer) and report no more than it was asked for and
// no more than a ring holds.
//
// Input: records of [op][arguments]; see the switch below. At the start of
// every input the control blocks are put back as they were created.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DaxWaveHostControl.h"
#include "KovFuzzHost.h"

namespace {

constexpr int kSessionId = 904;
// Bytes restored at every input: the control block and whatever follows it on its page.
constexpr size_t kRestored = 4096;
// Longest read or write asked for: twice a ring.
constexpr size_t kLenMax = 2 * static_cast<size_t>(kDaxWaveRingCapacity);

struct Peer {
    unsigned char* base = nullptr;
    size_t size = 0;
    std::vector<unsigned char> fresh;  // the first bytes as created
};

struct Rings {
    void* session = nullptr;
    void* app[2] = {nullptr, nullptr};     // plug-in side: playback, recording
    void* device[2] = {nullptr, nullptr};  // device side: speaker, microphone
    Peer peers[3];
    std::vector<unsigned char> buf = std::vector<unsigned char>(kLenMax);
    std::string ns;

    Rings()
    {
        KovFuzzSilenceLogger();
        std::random_device rd;
        ns = "kovfuzzring" + std::to_string(rd()) + std::to_string(rd());
        DaxWaveSetNamespace(ns.c_str());
        if (DaxWaveMainMappingCreate(kSessionId, &session) != 0 ||
            DaxWaveAppMappingOpen(kSessionId, "MixerPlayDevice", kDaxWaveDirectionPlay, &app[0]) != 0 ||
            DaxWaveAppMappingOpen(kSessionId, "MixerRecordDevice", kDaxWaveDirectionRecord, &app[1]) != 0 ||
            DaxWaveDeviceOpen(kSessionId, "MixerPlayDevice", &device[0]) != 0 ||
            DaxWaveDeviceOpen(kSessionId, "MixerRecordDevice", &device[1]) != 0) {
            std::abort();
        }
        const char* devices[3] = {nullptr, "MixerPlayDevice", "MixerRecordDevice"};
        for (int i = 0; i < 3; ++i) {
            char path[4096];
            if (DaxWaveObjectPath(kSessionId, devices[i], path, sizeof path) != 0) {
                std::abort();
            }
            Map(path, &peers[i]);
        }
    }

    static void Map(const std::string& path, Peer* peer)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
            std::abort();
        }
        peer->size = static_cast<size_t>(st.st_size);
        void* p = mmap(nullptr, peer->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) {
            std::abort();
        }
        peer->base = static_cast<unsigned char*>(p);
        const size_t n = peer->size < kRestored ? peer->size : kRestored;
        peer->fresh.assign(peer->base, peer->base + n);
    }

    ~Rings()
    {
        for (Peer& p : peers) {
            munmap(p.base, p.size);
        }
        DaxWaveRemove(kSessionId);
    }

    void Restore()
    {
        for (Peer& p : peers) {
            std::memcpy(p.base, p.fresh.data(), p.fresh.size());
        }
    }
};

void Check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// Reads the input front to back; past its end every value is 0.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    uint64_t Take(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint64_t>(m_pos < m_size ? m_data[m_pos++] : 0) << (8 * i);
        }
        return v;
    }
    // Up to n bytes of the input as they are.
    const uint8_t* Bytes(size_t n, size_t* got)
    {
        const size_t left = m_size - m_pos;
        *got = n < left ? n : left;
        const uint8_t* p = m_data + m_pos;
        m_pos += *got;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// One transfer of a length the input gives: `call(len, &count)` must report
// no more than it was asked for and no more than a ring holds.
template <typename Call> void Transfer(Cursor& in, Call call)
{
    const unsigned len = static_cast<unsigned>(in.Take(3) % (kLenMax + 1));
    unsigned count = 0;
    call(len, &count);
    Check(count <= len && count <= kDaxWaveRingCapacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Rings& r = KovFuzzState<Rings>();
    r.Restore();
    Cursor in(data, size);
    while (in.More()) {
        const unsigned op = static_cast<unsigned>(in.Take(1));
        const unsigned which = static_cast<unsigned>(in.Take(1));
        void* app = r.app[which & 1];
        void* device = r.device[which & 1];
        Peer& peer = r.peers[which % 3];
        switch (op % 12) {
        case 0: {  // bytes of the input at an offset: the first 512 bytes, or anywhere
            const size_t off = static_cast<size_t>(in.Take(3));
            const size_t at = (which & 0x80) != 0 ? off % peer.size : off % (peer.size < 512 ? peer.size : 512);
            size_t n = 0;
            const uint8_t* bytes = in.Bytes(static_cast<size_t>(in.Take(1)), &n);
            n = n < peer.size - at ? n : peer.size - at;
            std::memcpy(peer.base + at, bytes, n);
            break;
        }
        case 1: {  // one 64-bit word of the first 512 bytes
            const size_t words = (peer.size < 512 ? peer.size : 512) / 8;
            const size_t at = 8 * (static_cast<size_t>(in.Take(1)) % words);
            const uint64_t v = in.Take(8);
            std::memcpy(peer.base + at, &v, 8);
            break;
        }
        case 2: {
            unsigned bytes = 0;
            DaxWaveAppMappingDataOfBuffer(app, &bytes);
            Check(bytes <= kDaxWaveRingCapacity);
            break;
        }
        case 3:
            Transfer(in, [&](unsigned len, unsigned* got) { DaxWaveAppMappingRead(app, r.buf.data(), len, got); });
            break;
        case 4:
            Transfer(in, [&](unsigned len, unsigned* put) { DaxWaveAppMappingWrite(app, r.buf.data(), len, put); });
            break;
        case 5:
            DaxWaveAppMappingReadPositionEqualToWritePosition(app);
            break;
        case 6:
            DaxWaveAppMappingWritePositionEqualToReadPosition(app);
            break;
        case 7: {
            unsigned pair[2] = {static_cast<unsigned>(in.Take(1)), static_cast<unsigned>(in.Take(1))};
            DaxWaveAppMappingGetWaveStatus(app, pair);
            break;
        }
        case 8:
            DaxWaveAppMappingSetWaveStatus(app, static_cast<unsigned>(in.Take(4)));
            break;
        case 9:
            Transfer(in, [&](unsigned len, unsigned* put) { DaxWaveDeviceWrite(device, r.buf.data(), len, put); });
            break;
        case 10:
            Transfer(in, [&](unsigned len, unsigned* got) { DaxWaveDeviceRead(device, r.buf.data(), len, got); });
            break;
        default:
            DaxWaveDeviceSetCapture(device, static_cast<int>(in.Take(1) & 1));
            break;
        }
    }
    return 0;
}

// Arbitrary message sequences for the dispatcher of a loaded, connected
// session in ring mode, while its play and command threads run.
//
// Input: one byte that answers the metrics route query (bit 0 enable, bit 1
// available), then records of [selector][length, 2 bytes LE][payload].
// A selector below 0x80 picks a type from the table, 0x7F instead plays the
// payload into the session's speaker (so that the play thread has work);
// 0x80 and above take the type from the next four bytes (little-endian).
// A length above the 25676 bytes a message may carry is stated in the header
// as it is, while the buffer still ends after the bytes the input has: audio
// data must be dropped without reading the payload, and every other type
// handled as it is whatever its length field says.
//
// Every input starts on a connected session: the connect it needs is sent
// first, unless the session is still connected from the input before. A
// connect record would cost as much as a whole input and reach nothing the
// first one did not, so the table has none and a raw connect type is skipped
// (otherwise an input of zeros is hundreds of connects). Likewise only the
// first disconnect of an input is delivered: the rest of the input runs
// disconnected either way. And only the first microphone packet of an input
// is delivered: the AudioData target fuzzes the packets themselves, here they
// only need to meet the session's other messages (the recording ring keeps
// filling across inputs), and one packet costs more than the rest of an input
// (the Opus decode, and after a packet that did not decode a clear of the
// whole 2 MiB decode buffer). An input ends after kRecordsPerInput records:
// each costs a dispatch whatever it holds, and longer runs of messages
// revisit the states shorter ones reach.
// Logout (0x83) is left out too: it ends the
// session's workers for the rest of the process, and a new session per input
// would cost a second of unload; the lifecycle storm test covers it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DaxWaveHostControl.h"
#include "KovFuzzHost.h"

namespace {

// Selector 0, the commonest byte, is a type nobody handles: a run of zeros is
// cheap and leaves the session as it is.
const int32_t kTypes[] = {0,
                          kKovMsgClientDisconnect,
                          kKovMsgIgnored1401,
                          kKovMsgPlayStop,
                          kKovMsgPlayStart,
                          kKovMsgPlayData,
                          kKovMsgIgnored1406,
                          kKovMsgRecordStop,
                          kKovMsgRecordStart,
                          kKovMsgAudioData,
                          kKovMsgAudioSyncCfg,
                          kKovMsgRtsaQuery,
                          kKovMsgRtsaPlayData,
                          0x84,
                          -1};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr uint8_t kPlaySelector = 0x7F;
constexpr int kAudioDataPerInput = 1;
constexpr int kRecordsPerInput = 64;

struct Session {
    KovFuzzHost host{903, 1};
    void* speaker = nullptr;
    bool connected = false;  // the last connect was not followed by a disconnect

    Session()
    {
        KovFuzzSilenceLogger();
        KovFuzzOwnRingNamespace();
        KovFuzzPublishPolicy();
        host.Load();
        DaxWaveDeviceOpen(host.ctx.sessionId, "MixerPlayDevice", &speaker);
    }
    ~Session() { host.Unload(); }
};

// On a loaded session every handler (and an unlisted type) returns 0,
// whatever the message's length field says.
void Expect(int rc, int expected)
{
    if (rc != expected) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Session& s = KovFuzzState<Session>();
    s.host.SetRouteAnswer(data[0] & 1, (data[0] >> 1) & 1);
    if (!s.connected) {
        Expect(s.host.Deliver(kKovMsgClientConnect, nullptr, 0), 0);
        s.connected = true;
    }
    int audioData = 0;
    int records = 0;
    size_t pos = 1;
    while (pos < size && records++ < kRecordsPerInput) {
        const uint8_t selector = data[pos++];
        int32_t type = 0;
        if (selector >= 0x80) {
            if (size - pos < 4) {
                break;
            }
            uint32_t raw = 0;
            std::memcpy(&raw, data + pos, 4);
            pos += 4;
            type = static_cast<int32_t>(raw);
        } else if (selector != kPlaySelector) {
            type = kTypes[selector % kTypeCount];
        }
        size_t length = 0;
        if (size - pos >= 2) {
            length = static_cast<size_t>(data[pos]) | (static_cast<size_t>(data[pos + 1]) << 8);
            pos += 2;
        }
        const size_t claimed = length;
        if (length > size - pos) {
            length = size - pos;
        }
        const uint8_t* payload = data + pos;
        pos += length;
        if (selector == kPlaySelector) {
            unsigned written = 0;
            DaxWaveDeviceWrite(s.speaker, payload, static_cast<unsigned>(length), &written);
            continue;
        }
        if (type == kKovMsgClientLogout || type == kKovMsgClientConnect) {
            continue;
        }
        // Within the payload area a host's buffer holds what the header says;
        // above it the length is stated as it came, and audio data is dropped
        // unread (it costs no decode).
        const bool overlong = claimed > kKovMsgPayloadCap;
        const bool decoded = type == kKovMsgAudioData && !overlong;
        if ((type == kKovMsgClientDisconnect && !s.connected) || (decoded && ++audioData > kAudioDataPerInput)) {
            continue;
        }
        s.connected = s.connected && type != kKovMsgClientDisconnect;
        const uint32_t stated = static_cast<uint32_t>(overlong ? claimed : length);
        Expect(s.host.Deliver(type, payload, length, stated), 0);
    }
    return 0;
}

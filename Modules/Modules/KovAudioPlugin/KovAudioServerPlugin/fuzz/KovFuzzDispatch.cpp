// Arbitrary message sequences for the dispatcher of a loaded, connected
// session in ring mode, while its play and command threads run.
//
// Input: one byte that answers the metrics route query (bit 0 enable, bit 1
// available), then records of [selector][length, 2 bytes LE][payload].
// A selector below 0x80 picks a type from the table, 0x7F instead plays the
// payload into the session's speaker (so that the play thread has work);
// 0x80 and above take the type from the next four bytes (little-endian).
// Every input starts with a connect. Logout (0x83) is left out: it ends the
// session's workers for the rest of the process, and a new session per input
// would cost a second of unload; the lifecycle storm test covers it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DaxWaveMapping.h"
#include "KovFuzzHost.h"

namespace {

const int32_t kTypes[] = {kKovMsgClientConnect, kKovMsgClientDisconnect, kKovMsgIgnored1401, kKovMsgPlayStop,
                          kKovMsgPlayStart,     kKovMsgPlayData,         kKovMsgIgnored1406, kKovMsgRecordStop,
                          kKovMsgRecordStart,   kKovMsgAudioData,        kKovMsgAudioSyncCfg, kKovMsgRtsaQuery,
                          kKovMsgRtsaPlayData,  0x84,                    0,                  -1};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr uint8_t kPlaySelector = 0x7F;

struct Session {
    KovFuzzHost host{903, 1};
    void* speaker = nullptr;

    Session()
    {
        KovFuzzSilenceLogger();
        KovFuzzOwnRingNamespace();
        KovFuzzPublishPolicy();
        host.Load();
        DaxWaveDeviceOpen(host.ctx.sessionId, "MixerPlayDevice", &speaker);
    }
};

Session* g_session = nullptr;

void UnloadAtExit()
{
    g_session->host.Unload();
    DaxWaveRemove(g_session->host.ctx.sessionId);
    delete g_session;
    g_session = nullptr;
}

Session& TheSession()
{
    if (g_session == nullptr) {
        g_session = new Session();
        std::atexit(UnloadAtExit);
    }
    return *g_session;
}

// On a loaded session every handler (and an unlisted type) returns 0.
void ExpectZero(int rc)
{
    if (rc != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Session& s = TheSession();
    s.host.SetRouteAnswer(data[0] & 1, (data[0] >> 1) & 1);
    ExpectZero(s.host.Deliver(kKovMsgClientConnect, nullptr, 0));
    size_t pos = 1;
    while (pos < size) {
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
        if (type == kKovMsgClientLogout) {
            continue;
        }
        ExpectZero(s.host.Deliver(type, payload, length));
    }
    return 0;
}

// Every microphone packet a client can send, through the dispatcher of a
// loaded session as one 0x140A message. The first input byte picks the
// session: even the one whose configuration says codec 0 (PCM), odd the one
// with codec 1 (Opus); the rest is the payload, up to the 25676 bytes a
// message buffer holds.
//
// The process runs in device mode: only the device library can give a session
// a configuration other than the built-in one (ring mode always uses codec 1),
// and it takes the decoded PCM, which is drained after every input. A PCM
// packet with an ordinary marker must come out exactly as it went in when it
// holds whole frames, and not at all otherwise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioSvrCfgInfo.h"
#include "KovAudioWire.h"
#include "KovAuidoServerDevice.h"
#include "KovFuzzHost.h"

namespace {

constexpr size_t kHeader = kKovPacketHeaderSize;
// One frame of the recording format of the PCM session (the defaults: 16-bit stereo).
constexpr size_t kPcmFrameBytes = 2 * static_cast<size_t>(kAudioSvrCfgDefaults.recordChannels);

struct Sessions {
    KovFuzzHost pcm{901, 0};  // loads the device library, which selects device mode
    KovFuzzHost opus{902, 1};
    std::vector<unsigned char> drained = std::vector<unsigned char>(1u << 20);

    Sessions()
    {
        KovFuzzSilenceLogger();
        KovAuidoServerDeviceSetDriverMode(1);
        AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
        c.playCodec = 0;
        c.recordCodec = 0;
        KovAuidoServerDeviceSetCfg(&c);
        pcm.Load();
        KovAuidoServerDeviceSetCfg(nullptr);
        opus.Load();
    }
    ~Sessions()
    {
        pcm.Unload();
        opus.Unload();
    }
    // Takes everything the sessions handed to the recording device.
    size_t Drain()
    {
        unsigned got = 0;
        KovAuidoServerDeviceTakeRecorded(drained.data(), static_cast<unsigned>(drained.size()), &got);
        return got;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Sessions& s = KovFuzzState<Sessions>();
    const bool pcm = (data[0] & 1) == 0;
    const uint8_t* payload = data + 1;
    size_t length = size - 1;
    if (length > kKovMsgPayloadCap) {
        length = kKovMsgPayloadCap;
    }
    KovFuzzHost& host = pcm ? s.pcm : s.opus;
    if (host.Deliver(kKovMsgAudioData, payload, length) != 0) {
        std::abort();  // a delivered audio packet always returns 0
    }
    const size_t got = s.Drain();
    const bool ordinary = length < 2 || payload[0] != 0xA2 || payload[1] != 0xA1;
    if (pcm && ordinary && length >= kHeader) {
        const size_t body = length - kHeader;
        const size_t expected = body % kPcmFrameBytes == 0 ? body : 0;
        if (got != expected || (expected > 0 && std::memcmp(s.drained.data(), payload + kHeader, body) != 0)) {
            std::abort();
        }
    }
    if (host.sends != 0) {
        std::abort();  // incoming audio never makes the plug-in send
    }
    return 0;
}

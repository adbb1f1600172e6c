/*
 * Builds one session by hand, without loading the plug-in, so that a single caller can push
 * packets through the play and recording paths. The constructor takes the configuration in device
 * mode, opens the rings in ring mode, and starts the play and recording objects with the logout
 * event already set. After that, data written to the speaker handle comes back out of the playback
 * ring as packets sent to the null host, while microphone packets travel the other way into the
 * recording ring. The free functions at the end make the matching test frames and packets.
 */
#include "KovPacketHarness.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "DaxWaveHostControl.h"
#include "KovAudioCodec.h"
#include "KovAudioServerRingBackend.h"
#include "KovAuidoServerDevice.h"

namespace {

// Far from the ids of the other helpers, so that rings never meet.
int32_t NextHarnessSessionId()
{
    static std::atomic<int32_t> next{50000};
    return next++;
}

AudioSvrCfgInfo CodecCfg(int codec)
{
    AudioSvrCfgInfo c = kAudioSvrCfgDefaults;
    c.playCodec = codec;
    c.recordCodec = codec;
    return c;
}

}  // namespace

int KovNullHost::Write(KovContext* /*ctx*/, ModuleMsg* msg, int /*flags*/, void* user)
{
    auto* self = static_cast<KovNullHost*>(user);
    if (msg->type == kKovMsgRtsaQuery) {
        ++self->queries;
        // The answer goes back inside the message's own payload, and a query is answered even
        // while refuse is set.
        unsigned char* answer = KovMsgPayload(msg);
        answer[0] = self->metricsRoute ? 1 : 0;
        answer[1] = self->metricsRoute ? 1 : 0;
        return 0;
    }
    if (self->refuse) {
        ++self->refused;
        return -1;
    }
    ++self->sent;
    self->sentBytes += msg->length;
    return 0;
}

KovPacketHarness::KovPacketHarness(int codec)
{
    ctx.sessionId = NextHarnessSessionId();
    ctx.moduleId = 3;
    ctx.skipAudioDevice = 1;
    ctx.hostWriteMsg = KovNullHost::Write;
    ctx.hostUser = &host;
    // The configuration record comes from the device library while the
    // process is briefly in device mode; the rings are then opened in ring mode.
    const AudioSvrCfgInfo c = CodecCfg(codec);
    g_audioDriverMode = true;
    KovAuidoServerDeviceSetCfg(&c);
    cfg.Init();
    KovAuidoServerDeviceSetCfg(nullptr);
    g_audioDriverMode = false;
    KovAudioSvrRingBackend::Instance().OpenSession(&ctx, &info);
    data.info = &info;
    data.inited = 1;
    data.connected = 1;
    // Must be set before the two Init calls below, since they start the workers that look at it.
    data.sessionEvent = kKovMsgClientLogout;  // both workers end at their first look
    ctx.moduleData = &data;
    const int playRc = play.Init(&ctx, &cfg);
    const int recordRc = record.Init(&ctx, &cfg);
    DaxWaveDeviceOpen(ctx.sessionId, "MixerPlayDevice", &m_speaker);
    DaxWaveDeviceOpen(ctx.sessionId, "MixerRecordDevice", &m_microphone);
    // The length check catches a configuration other than the expected one: 48000 / 50 = 960
    // frames of 2 channels and 2 bytes make 3840.
    m_ready = playRc == 0 && recordRc == 0 && info.GetPlayObj() != nullptr && info.GetRecordObj() != nullptr &&
              m_speaker != nullptr && m_microphone != nullptr && play.GetEachPkgLen() == kKovHarnessPlayBytes;
}

KovPacketHarness::~KovPacketHarness()
{
    // This body runs before the member destructors, so the rings are removed first, and record and
    // then play join their workers afterwards.
    DaxWaveRemove(ctx.sessionId);
}

unsigned KovPacketHarness::FillSpeaker(const std::vector<char>& pcm, unsigned count)
{
    unsigned stored = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Reset for each copy, so that a write that stores nothing adds nothing to the sum.
        unsigned written = 0;
        DaxWaveDeviceWrite(m_speaker, pcm.data(), static_cast<unsigned>(pcm.size()), &written);
        stored += written;
    }
    return stored;
}

void KovPacketHarness::DrainMicrophone()
{
    DaxWaveAppMappingWritePositionEqualToReadPosition(info.GetRecordObj());
}

unsigned KovPacketHarness::MicrophoneUnread()
{
    unsigned n = 0;
    DaxWaveAppMappingDataOfBuffer(info.GetRecordObj(), &n);
    return n;
}

int KovPacketHarness::PlayPacket()
{
    unsigned avail = 0;
    DaxWaveAppMappingDataOfBuffer(info.GetPlayObj(), &avail);
    return play.GetPcmData(&ctx, avail);
}

std::vector<char> KovHarnessFrame(int rate, int channels)
{
    // A fiftieth of a second: 16000 Hz mono gives 320 frames and 640 bytes.
    const int frames = rate / 50;
    std::vector<char> out(static_cast<size_t>(frames) * channels * 2);
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            const double hz = ch == 0 ? 1000.0 : 1500.0;
            const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * kPi * hz * i / rate)));
            const size_t at = (static_cast<size_t>(i) * channels + ch) * 2;
            // Low byte first whatever the machine's byte order: 8000 is 0x1F40 and is stored as
            // 0x40, 0x1F.
            out[at] = static_cast<char>(v & 0xFF);
            out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    }
    return out;
}

std::vector<unsigned char> KovHarnessPacket(uint16_t marker, const char* body, size_t n)
{
    std::vector<unsigned char> p(kKovPacketHeaderSize + n, 0);
    KovAudioPacketWriteHeader(p.data(), KovAudioPacketHeaderFor(marker));
    // An empty body may come with a null pointer, which memcpy must not be given.
    if (n > 0) {
        std::memcpy(p.data() + kKovPacketHeaderSize, body, n);
    }
    return p;
}

std::vector<unsigned char> KovHarnessMicPacket(int codec, uint16_t marker, const std::vector<char>& frame)
{
    const bool rs = marker == kKovPacketMarkerRs;
    const int rate = rs ? 16000 : 48000;
    const int channels = rs ? 1 : 2;
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(codec));
    if (enc == nullptr || enc->Init(1, channels, rate, rate / 50) != 0) {
        return {};
    }
    std::vector<char> out(kKovPacketMaxPayload);
    int outLen = 0;
    // Encode returns the input bytes it consumed. Anything but the whole frame yields an empty
    // packet, as does a failed set-up above, so callers should check for empty.
    if (enc->Encode(frame.data(), static_cast<int>(frame.size()), out.data(), static_cast<int>(out.size()), &outLen) !=
        static_cast<int>(frame.size())) {
        return {};
    }
    return KovHarnessPacket(marker, out.data(), static_cast<size_t>(outLen));
}

// The session's audio back-end: where played PCM comes from, where recorded
// PCM goes, what connect and disconnect reset, whether the record switch runs
// and where the configuration is read. Two implementations: the session's
// wave rings (KovAudioServerRingBackend) and the device library
// (KovAudioServerDeviceBackend).
//
// KovAudioSvrSelectBackend reads g_audioDriverMode at every call, so each use
// follows the flag as it is then: the flag is process-wide and a later load
// may set it while other sessions run. Callers select once per operation.
#ifndef KOV_AUDIO_SERVER_BACKEND_H
#define KOV_AUDIO_SERVER_BACKEND_H

#include <cstdint>

#include "AudioSvrCfgInfo.h"
#include "KovContext.h"

class KovAudioSvrInfo;

// Process-wide back-end switch: true selects the device library over the wave
// rings. Written by the device library during a load (and by tests); never
// set back by the plug-in. Read only through KovAudioSvrSelectBackend.
extern bool g_audioDriverMode;

// Reads the host's policy into the record's switches (the configuration's own
// reader, which logs what it could not read); 0 or kKovErrNoObject.
using KovAudioSvrPolicyReader = int (*)(AudioSvrCfgInfo* info);

// One play packet to read into the play thread's buffer.
struct KovAudioSvrPlayRead {
    void* playObj;       // the session's playback ring; unused by the device library
    char* buf;           // `capacity` bytes
    unsigned capacity;   // never more is written
    uint32_t packetLen;  // the configured packet length (ring mode reads exactly it)
};

// What a play read did. The caller writes the log lines, which belong to the play thread.
struct KovAudioSvrPlayReadResult {
    enum Failure { kNone, kShortRingRead, kNothingQueued };
    int len = 0;           // bytes read
    uint32_t written = 0;  // bytes of the buffer from its start that may now be nonzero
    Failure failure = kNone;
    int sourceRc = 0;  // the ring library's result of a short read
};

// Stateless: the session's handles live in KovAudioSvrInfo and the workers.
// Each method names the thread that calls it.
class KovAudioSvrBackend {
public:
    virtual ~KovAudioSvrBackend() = default;

    // Load, host thread: opens what the session needs.
    virtual int OpenSession(KovContext* ctx, KovAudioSvrInfo* info) const = 0;
    // Any thread, under the configuration's lock: fills the record from its
    // source (the ring's: the host's policy, through readPolicy). 0, or
    // kKovErrNoObject when the source cannot be read.
    virtual int LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader readPolicy) const = 0;
    // Connect and disconnect handlers, host thread: drop what is queued either way.
    virtual void OnConnect(KovContext* ctx, KovAudioSvrInfo* info) const = 0;
    virtual void OnDisconnect(KovContext* ctx, KovAudioSvrInfo* info) const = 0;

    // Play thread. Whether the configured packet length decides what is read
    // (and a packet is read only once that much is there).
    virtual bool UsesPacketLength() const = 0;
    // Whether a packet can be read now; *avail: bytes waiting (0 when not known).
    virtual bool PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const = 0;
    // Reads one packet: 0, or a negative result with out->failure saying why.
    virtual int ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const = 0;
    // Drops played PCM not yet read (idle, or starved for too long).
    virtual void DropPlayData(void* playObj) const = 0;
    // Play thread, at Init: how many packets of `packetLen` bytes may be read
    // in a row ahead of the packet rate, the most that the source can honestly
    // have waiting; 0 when the source paces itself.
    virtual unsigned PlayBurstPackets(uint32_t packetLen) const = 0;

    // Command thread: whether the record switch (the ring's status pair) runs.
    virtual bool RecordSwitchApplies() const = 0;
    // Command thread, while idle: drops recorded PCM not yet read and clears the status.
    virtual void DropRecordData(void* recordObj) const = 0;
    // Host thread: hands decoded microphone PCM to the recording device.
    virtual void WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const = 0;
};

// The back-end g_audioDriverMode selects now.
const KovAudioSvrBackend& KovAudioSvrSelectBackend();

#endif  // KOV_AUDIO_SERVER_BACKEND_H

// The session's audio back-end: where played PCM comes from, where recorded
// PCM goes, what connect and disconnect reset, what the record switch sees
// and where the configuration is read. Each implementation is one file pair
// (the session's wave rings: KovAudioServerRingBackend; the device library:
// KovAudioServerDeviceBackend), and KovAudioSvrSelectBackend is the one place
// that chooses among them. Callers never ask which back-end runs: each method
// does what its back-end needs, or nothing.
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
    unsigned avail;      // bytes waiting, as PlayPacketReady reported them
};

// What a play read did. The caller writes the log lines, which belong to the play thread.
struct KovAudioSvrPlayReadResult {
    // kNotRead: the back-end refused the read before touching its source (less
    // than a packet waiting, or a packet longer than the buffer); no line.
    enum Failure { kNone, kShortRingRead, kNothingQueued, kNotRead };
    int len = 0;           // bytes read
    uint32_t written = 0;  // bytes of the buffer from its start that may be nonzero after the read
    Failure failure = kNone;
    int sourceRc = 0;  // the ring library's result of a short read
};

// Stateless: the session's handles live in KovAudioSvrInfo and the workers.
// Each method names the thread that calls it.
class KovAudioSvrBackend {
public:
    virtual ~KovAudioSvrBackend() = default;

    // Load, host thread: opens what the session needs and hands its handles
    // to info (KovAudioSvrInfo::SetWaveObjs); 0, or kKovErrGeneral after the
    // failure's log lines. Opening again is harmless.
    virtual int OpenSession(KovContext* ctx, KovAudioSvrInfo* info) const = 0;
    // Any thread, under the configuration's lock: fills the record from its
    // source (the ring's: the host's policy, through readPolicy). 0, or
    // kKovErrNoObject when the source cannot be read.
    virtual int LoadCfg(AudioSvrCfgInfo* info, KovAudioSvrPolicyReader readPolicy) const = 0;
    // Connect and disconnect handlers, host thread: drop what is queued either way.
    virtual void OnConnect(KovContext* ctx, KovAudioSvrInfo* info) const = 0;
    virtual void OnDisconnect(KovContext* ctx, KovAudioSvrInfo* info) const = 0;

    // Host thread, in the play object's Init: whether a packet of `packetLen` bytes fits a
    // buffer of `capacity` bytes, for a source that reads whole packets of
    // that length; true for a source that decides the amount itself.
    virtual bool PlayPacketFits(uint32_t packetLen, unsigned capacity) const = 0;
    // Play thread. Whether a packet can be read now; *avail: bytes waiting (0 when not known).
    virtual bool PlayPacketReady(void* playObj, uint32_t packetLen, unsigned* avail) const = 0;
    // Play thread. Reads one packet: 0, or a negative result with out->failure
    // saying why. out->written is set after a failure too.
    virtual int ReadPlayPacket(const KovAudioSvrPlayRead& in, KovAudioSvrPlayReadResult* out) const = 0;
    // Play thread: drops played PCM not yet read (idle, or starved for too long).
    virtual void DropPlayData(void* playObj) const = 0;
    // Host thread, in the play object's Init: how many packets of `packetLen` bytes may be read
    // in a row ahead of the packet rate, the most that the source can honestly
    // have waiting; 0 when the source paces itself.
    virtual unsigned PlayBurstPackets(uint32_t packetLen) const = 0;

    // Command thread: bytes recorded and not yet taken by the session's
    // application; 0 when the back-end cannot tell (nothing then overflows).
    virtual unsigned RecordBacklog(void* recordObj) const = 0;
    // Command thread, under the record status lock: shifts the status pair
    // (pair[1] := pair[0], pair[0] := whether an application records now) and
    // returns true; false, with the pair untouched, for a back-end that keeps
    // no status (the record switch then never changes).
    virtual bool ShiftRecordStatus(void* recordObj, unsigned pair[2]) const = 0;
    // Command thread: drops recorded PCM not yet read; the status stays.
    virtual void DropRecordedPcm(void* recordObj) const = 0;
    // Command thread (idle, or after an overflow): DropRecordedPcm, then clears the status.
    virtual void DropRecordData(void* recordObj) const = 0;
    // Host thread: hands decoded microphone PCM to the recording device.
    virtual void WriteRecordedPcm(void* recordObj, const char* pcm, unsigned size) const = 0;
};

// The back-end g_audioDriverMode selects now.
const KovAudioSvrBackend& KovAudioSvrSelectBackend();

#endif  // KOV_AUDIO_SERVER_BACKEND_H

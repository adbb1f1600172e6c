// The recording side of a session: the command thread, which tells the client
// to start and stop sending microphone audio as applications open and close
// the recording device, and the decoding of incoming microphone packets.
#ifndef KOV_AUDIO_SERVER_RECORD_H
#define KOV_AUDIO_SERVER_RECORD_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "KovAudioServerConverter.h"
#include "KovAudioServerLogLimit.h"
#include "KovAudioServerWorker.h"
#include "KovAudioServerZeroTailBuffer.h"
#include "KovContext.h"

class AudioDecoder;
class KovAudioSvrBackend;
class KovAudioSvrCfg;

constexpr unsigned kKovDecodeBufSize = 2097152;
constexpr unsigned kKovRecordOverflowBytes = 288000;

class KovAudioSvrRecordThread {
public:
    KovAudioSvrRecordThread();
    // Host thread: stops and joins the command thread (up to one pass), then releases everything.
    ~KovAudioSvrRecordThread();
    KovAudioSvrRecordThread(const KovAudioSvrRecordThread&) = delete;
    KovAudioSvrRecordThread& operator=(const KovAudioSvrRecordThread&) = delete;

    // Host thread, once.
    int Init(KovContext* ctx, KovAudioSvrCfg* cfg);
    // Any thread: resets the status pair; never interleaves with a check's use of it.
    void SetRecordCmd(unsigned recordCmd, unsigned backup);
    // Any thread: a consistent copy of the status pair (tests, tools).
    void GetRecordCmd(unsigned* recordCmd, unsigned* backup);

    // Command thread only. Ends after a logout, or after the first pass that
    // began once the destructor had cleared `running`.
    void ThreadMain(KovContext* ctx);
    // One look at the recording device through the back-end selected now: an
    // overflowing backlog stops recording, a status change sends its command.
    void CheckRecordingSwitch(KovContext* ctx);

    // Host thread, inside Init, before the command thread starts.
    void CreateResample();
    int InitCodec(KovAudioSvrCfg* cfg);

    // Host thread, one call at a time: decodes one microphone packet into the recording device.
    int HandleData(KovContext* ctx, const unsigned char* payload, unsigned len);
    int WaveDataToPcm(KovContext* ctx, const char* pcm, unsigned size);

private:
    // Command thread: one pass on the state read at its start; false on logout.
    bool Pass(KovContext* ctx);
    // A backlog of kKovRecordOverflowBytes or more: status pair to 0, recorded
    // PCM dropped and status cleared, record stop sent.
    void CheckOverflow(KovContext* ctx, const KovAudioSvrBackend& backend, uint32_t event);
    // Sends a record command to the client. When that fails the status pair
    // starts again from 0 and failLine is logged with the session, 0, the
    // result and `event`.
    void SendRecordCmd(KovContext* ctx, int command, uint32_t event, const char* failLine);
    // Shifts the status pair through the back-end; true and the command to send on a change.
    bool TakeStatusChange(const KovAudioSvrBackend& backend, int* command, unsigned* backup, unsigned* current);
    // Host thread: whether the configuration in force lets microphone audio in
    // (audioEn and recordEn both nonzero).
    bool RecordingAllowed() const;
    // Host thread: whether a line about a bad packet may be written now; when
    // lines were held back before it, writes their count first, at `level`.
    bool BadPacketLineAllowed(KovContext* ctx, int level);

    // The status pair, shifted in place by the back-end; guarded by m_statusLock.
    unsigned RecordCmd;
    unsigned backup_RecordCmd;
    void* hRecordObj;                       // copied by Init; null in device mode
    AudioDecoder* decoder;                  // recording format
    AudioDecoder* rsDecoder;                // 16000 Hz mono
    KovAudioSvrZeroTailBuffer m_decodeBuf;  // 2097152 bytes; host thread only after Init
    KovAudioSvrCfg* cfg;                    // not owned; outlives the command thread
    KovAudioSvrWorkerThread thread;         // started by Init, joined by the destructor; host thread only
    std::atomic<bool> running;              // set by Init, cleared by the destructor, read by the command thread
    bool rsPacket;                          // host thread only: the packet being handled is 16000 Hz mono
    KovAudioSvrConverter m_converter;       // from 16000 Hz mono; host thread only after Init
    // Fixed by Init before any packet: bytes of one PCM frame of each packet
    // kind (0: not checked).
    unsigned m_frameBytes;
    unsigned m_rsFrameBytes;
    KovAudioSvrLogLimit m_badPacketLog;  // host thread only
    KovAudioSvrStopSignal m_stop;        // wakes the command thread's sleep at the destructor
    std::mutex m_statusLock;
};

#endif  // KOV_AUDIO_SERVER_RECORD_H

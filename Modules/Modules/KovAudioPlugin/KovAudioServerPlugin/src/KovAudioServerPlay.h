// The play thread: moves PCM played in the session to the client as encoded
// audio packets, up to ten per pass, polling the session state every 5 ms.
#ifndef KOV_AUDIO_SERVER_PLAY_H
#define KOV_AUDIO_SERVER_PLAY_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "AudioSvrCfgInfo.h"
#include "KovAudioServerConverter.h"
#include "KovAudioServerLogLimit.h"
#include "KovAudioServerPacket.h"
#include "KovAudioServerTokenBucket.h"
#include "KovAudioServerWorker.h"
#include "KovAudioServerZeroTailBuffer.h"
#include "KovContext.h"

class AudioEncoder;
class KovAudioSvrCfg;
class KovAudioSvrTelemetry;
struct KovAudioSvrPlayReadResult;

constexpr unsigned kKovPlayPcmBufSize = 80013;

// PCM bytes per ring-mode packet: KovAudioSvrPlayPacketBytes32 kept as an
// unsigned count, so an unknown format gives a length above every ring fill level.
uint32_t KovAudioSvrPlayPacketLength(const AudioSvrCfgInfo& c);

class KovAudioSvrPlayThread {
public:
    KovAudioSvrPlayThread();
    // Host thread: stops and joins the worker, then releases everything.
    ~KovAudioSvrPlayThread();
    KovAudioSvrPlayThread(const KovAudioSvrPlayThread&) = delete;
    KovAudioSvrPlayThread& operator=(const KovAudioSvrPlayThread&) = delete;

    // Host thread, once: buffers, packet length, worker start, converter, encoders.
    int Init(KovContext* ctx, KovAudioSvrCfg* cfg);

    // Everything below runs on the worker only.
    void ThreadMain(KovContext* ctx);
    void ProcessPcmData(KovContext* ctx);
    int GetPcmData(KovContext* ctx, unsigned avail);
    bool IsRtsaEnable(KovContext* ctx);
    int EncodeData(const char* in, int inLen, char* packet, int* packetLen);
    int SendData(KovContext* ctx, const char* packet, int packetLen, int flags);

    // Host thread, inside Init, before the worker first needs them.
    void CreateResample();
    int InitCodec();

    // Host thread (the connect handler): ends the worker's idle sleep in
    // progress, or the next one, so that the first packet need not wait it out.
    void WakeIdle() { m_stop.Wake(); }
    // Any thread: idle sleeps begun, and those a wake ended early or skipped.
    uint32_t GetIdleSleepCount() const { return m_idleSleeps.load(); }
    uint32_t GetIdleWakeCount() const { return m_idleWakes.load(); }

    // Worker (or a test once the worker is quiet): the telemetry line, when
    // its interval has ended or `force`; true when one was written.
    bool ReportTelemetry(bool force);

    uint32_t GetEachPkgLen() const { return m_eachPkgLen; }
    // Worker-owned; read by tests only once the worker is quiet.
    uint32_t GetIdleCount() const { return idleCount; }

private:
    // The line about a failed read: nothing queued (detail), a short ring read
    // (an error), or none for a read the back-end refused.
    void LogReadFailure(const KovAudioSvrPlayReadResult& read);
    // Play thread: whether a per-packet line may be written now (m_lineLimit).
    bool LineAllowed(const char* function, int level);
    void ClearSendBuf();
    // Worker: the 100 ms idle sleep, ended early by the destructor or by a
    // wake after `wakes` was read.
    void IdleSleep(uint32_t wakes);
    // Worker, connected but idle: counts what the idle rule is about to drop.
    void CountIdleDiscard(void* hPlayObj);

    // Buffers, codec objects and the converter: allocated by Init on the host
    // thread before the worker uses them, then used by the worker alone.
    unsigned char* sendBuf;              // 25700 bytes: route query and audio data message
    AudioEncoder* encoder;               // play format
    uint32_t idleCount;                  // worker only
    KovAudioSvrCfg* cfg;                 // not owned; outlives the worker
    KovAudioSvrWorkerThread thread;      // started by Init, joined by the destructor; host thread only
    std::atomic<bool> running;           // set by Init, cleared by the destructor, read by the worker
    uint32_t m_eachPkgLen;               // fixed by Init before the worker starts
    bool rtsaActive;                     // worker only: the current packet takes the metrics route
    KovAudioSvrConverter m_converter;    // to 16000 Hz mono
    AudioEncoder* rsEncoder;             // 16000 Hz mono
    KovAudioSvrZeroTailBuffer m_pcmBuf;  // 80013 bytes: the packet read
    KovAudioSvrZeroTailBuffer m_encBuf;  // 5133 bytes: the packet being built
    // Play thread only: every per-packet line goes through it, so that neither
    // a damaged ring nor a transport that refuses every packet floods the log.
    KovAudioSvrLogLimit m_lineLimit;
    int32_t m_sessionId;  // fixed by Init before the worker starts; for the held-back count line
    // Play thread only; set by Init. Packets read at most at the packet rate,
    // with a burst of what the source can honestly hold (unused when it paces
    // itself): a peer that fakes a full ring is held near real time.
    KovAudioSvrTokenBucket m_budget;
    bool m_budgeted;
    KovAudioSvrStopSignal m_stop;           // wakes the worker's idle sleep at the destructor and at a connect
    KovAudioSvrTelemetry* m_telemetry;      // the session's (Init), or one never reported; outlives the worker
    std::atomic<uint32_t> m_idleSleeps{0};  // written by the worker, read by tests
    std::atomic<uint32_t> m_idleWakes{0};   // written by the worker, read by tests
};

#endif  // KOV_AUDIO_SERVER_PLAY_H

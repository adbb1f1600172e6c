// The session audio service: owns the configuration and both worker objects
// and holds the handles that the session's back-end opened (the wave rings in
// ring mode, null in device mode).
#ifndef KOV_AUDIO_SERVER_INFO_H
#define KOV_AUDIO_SERVER_INFO_H

#include "KovAudioServerTelemetry.h"
#include "KovContext.h"

class KovAudioSvrCfg;
class KovAudioSvrPlayThread;
class KovAudioSvrRecordThread;

// Init, Uninit and the destructor run on the host's thread during load and
// unload. Every field a worker reads is set before that worker starts and
// cleared only after it has been joined, so the accessors need no lock.
class KovAudioSvrInfo {
public:
    KovAudioSvrInfo();
    ~KovAudioSvrInfo();
    KovAudioSvrInfo(const KovAudioSvrInfo&) = delete;
    KovAudioSvrInfo& operator=(const KovAudioSvrInfo&) = delete;

    // Creates the configuration, has the selected back-end open the session
    // (KovAudioSvrBackend::OpenSession), then starts both workers.
    int Init(KovContext* ctx);
    int InitAudioSvrThread(KovContext* ctx);
    // Host thread, from the back-end's OpenSession, before the workers start:
    // the handles it opened (null for any it did not); never closed.
    void SetWaveObjs(void* mainObj, void* playObj, void* recordObj);
    // Releases what exists: play thread, command thread, then configuration. Idempotent.
    void Uninit();

    KovAudioSvrCfg* GetCfg() const { return cfg; }
    KovAudioSvrPlayThread* GetPlay() const { return play; }
    KovAudioSvrRecordThread* GetRecord() const { return record; }
    void* GetPlayObj() const { return hPlayObj; }
    void* GetRecordObj() const { return hRecordObj; }
    // Any thread, as long as this object lives (its counters are atomics).
    KovAudioSvrTelemetry& GetTelemetry() { return m_telemetry; }

private:
    KovAudioSvrCfg* cfg;               // owned
    KovAudioSvrPlayThread* play;       // owned
    KovAudioSvrRecordThread* record;   // owned
    void* hUSS;                        // the ring library's main object
    void* hPlayObj;                    // "MixerPlayDevice" ring
    void* hRecordObj;                  // "MixerRecordDevice" ring
    KovAudioSvrTelemetry m_telemetry;  // outlives both workers (Uninit joins them first)
};

#endif  // KOV_AUDIO_SERVER_INFO_H

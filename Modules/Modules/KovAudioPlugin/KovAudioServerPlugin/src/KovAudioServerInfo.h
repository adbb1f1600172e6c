// The session audio service: owns the configuration and both worker objects
// and holds the session's wave ring handles.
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

    int Init(KovContext* ctx);
    int InitWaveAppMapping(KovContext* ctx);
    int InitAudioSvrThread(KovContext* ctx);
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
    void* hUSS;                        // ring library's; never closed
    void* hPlayObj;                    // "MixerPlayDevice" ring; never closed
    void* hRecordObj;                  // "MixerRecordDevice" ring; never closed
    KovAudioSvrTelemetry m_telemetry;  // outlives both workers (Uninit joins them first)
};

#endif  // KOV_AUDIO_SERVER_INFO_H

// One simulated user session: the host context handed to the plug-in, the
// transport behind KovWriteMsg for that context, the session's application
// (speaker and microphone), its remote client and its metrics module.
//
// Threads: Load, Connect, Finish and Unload run on one host thread at a time.
// HostWriteMsg runs on any plug-in thread (host thread during connect, play
// thread, command thread), possibly at once; like a real host's transport it
// only copies the message into the session's queue (and answers the metrics
// route query in place), never calls back into the plug-in and allocates
// nothing. DeliverQueued hands the queued messages to the client, the metrics
// module and the measures on a simulator thread (the delivery threads, or the
// host thread at connect, unload and Result). Deliver serialises every message into
// the plug-in for this session (host thread and client thread), because the
// plug-in's handlers expect one call at a time per session.
#ifndef KOV_HOST_SESSION_H
#define KOV_HOST_SESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovContext.h"
#include "KovHostApplication.h"
#include "KovHostClient.h"
#include "KovHostCommand.h"
#include "KovHostDevices.h"
#include "KovHostFault.h"
#include "KovHostMetricsSink.h"
#include "KovHostMsgCounters.h"
#include "KovHostOptions.h"
#include "KovHostOutbox.h"
#include "KovHostPlaybackClock.h"
#include "KovHostPluginCpu.h"
#include "KovHostResult.h"
#include "KovHostStreamCompare.h"

class KovHostOpusPackets;
class KovHostSource;
class KovHostTrace;

typedef int (*KovHostModuleEntry)(KovContext* ctx);

struct KovHostSessionSettings {
    int sessionId = 1;
    std::string outPrefix;    // "<out>/session1"
    bool writeWav = true;     // false: heard and recorded audio stay in memory
    bool playbackOn = true;   // the policy lets playback flow: wait for its last packets
    KovHostAudioFormat play;  // the devices' formats (the configuration record)
    KovHostAudioFormat record;
    bool deviceMode = false;
    KovHostMetricsRoute metricsRoute = KovHostMetricsRoute::Off;
    double seconds = 5.0;                    // speaker playing time
    int64_t speakerPhaseUs = 0;              // how much later than the others the speaker starts
    const KovHostSource* speaker = nullptr;  // not owned; outlives the session
    bool comparePlayback = true;             // false: playback is measured, not taken against a reference
    std::string micFile;
    const KovHostSource* mic = nullptr;              // the decoded micFile (not owned); null: a tone
    double micToneHz = 660.0;                        // left; right is 1.5 times it
    const KovHostOpusPackets* micPackets = nullptr;  // --mic-opus (not owned); null: encoded PCM
    std::string heardOpus;                           // the client's Ogg Opus file; empty: none
    KovHostTrace* trace = nullptr;                   // not owned; null: no trace
    KovHostFault fault;                              // the test hook
};

class KovHostSession {
public:
    explicit KovHostSession(KovHostSessionSettings settings);
    ~KovHostSession();
    KovHostSession(const KovHostSession&) = delete;
    KovHostSession& operator=(const KovHostSession&) = delete;

    // Fills the context and calls the plug-in's load. Returns load's result.
    int Load(KovHostModuleEntry load);
    // Starts the client, delivers the connect (0x81), then starts the
    // application. Returns the connect's result (or -1 when a thread failed).
    int Connect();
    // End of the run: waits for the last played packets, stops the microphone
    // on both ends, waits for the last recorded PCM, stops the threads, then
    // delivers disconnect (0x82) and logout (0x83). interrupted: the speaker
    // stops at once instead of playing to the end.
    void Finish(bool interrupted);
    // Calls the plug-in's unload once, if load succeeded. Returns its result.
    int Unload(KovHostModuleEntry unload);

    // After Unload: everything the report shows.
    KovHostSessionResult Result();

    // Progress view, any thread.
    uint64_t AudioPackets() const { return m_clock.Packets(); }
    uint64_t MicPackets() const { return m_micPackets.load(); }
    bool SpeakerDone() const { return m_app == nullptr || m_app->SpeakerDone(); }
    int SessionId() const { return m_settings.sessionId; }
    // The plug-in's own CPU for this session; read before Unload.
    const KovHostPluginCpu& PluginCpu() const { return m_pluginCpu; }

    // The transport hook the context carries (KovContext::hostWriteMsg).
    static int HostWriteMsg(KovContext* ctx, ModuleMsg* msg, int flags, void* user);
    // Any simulator thread: hands what the hook queued to its receivers.
    void DeliverQueued();
    // Hands one message to the plug-in for this session.
    int Deliver(ModuleMsg* msg);

private:
    int OnOutgoing(ModuleMsg* msg);
    // complexity: the encoder complexity of an audio message's packet, -1 unknown.
    void HandleOutgoing(int64_t tUs, const ModuleMsg* msg, int complexity);
    // The test hook's damaged copy of an audio message, in m_faultBuf.
    const ModuleMsg* DamagedCopy(const ModuleMsg* msg);
    int DeliverEvent(int32_t type);

    const KovHostSessionSettings m_settings;
    // Filled by Load before the plug-in sees it; the plug-in writes
    // moduleMsgCallback and moduleData during load and unload, on the host
    // thread, while no message is being delivered.
    KovContext m_ctx{};
    // Host thread only.
    bool m_loaded = false;
    int m_loadRc = 0;
    int m_connectRc = 0;
    int m_unloadRc = 0;
    int64_t m_connectUs = 0;

    // Each of these states its own thread rule.
    KovHostMsgCounters m_counters;
    KovHostPlaybackClock m_clock;
    KovHostMetricsSink m_metrics;
    // The recording against the client's own decode: the client pushes the
    // reference, the application what it recorded (its own lock).
    KovHostStreamCompare m_micCompare;
    KovHostClient m_client;
    // Created by Connect on the host thread, before the application thread
    // that uses them starts; released after it has been joined.
    std::unique_ptr<KovHostDevices> m_devices;
    std::unique_ptr<KovHostApplication> m_app;

    std::mutex m_deliverLock;               // one message into the plug-in at a time
    std::vector<unsigned char> m_eventBuf;  // host thread's message buffer
    // A playback packet damaged by the test hook, copied here; delivery only.
    std::vector<unsigned char> m_faultBuf;
    std::atomic<uint64_t> m_audioSeen{0};  // audio messages the delivery has taken, for the test hook
    std::atomic<uint64_t> m_badHeaders{0};
    std::atomic<uint64_t> m_unroutable{0};
    KovHostOutbox m_outbox;  // filled by the hook, emptied by DeliverQueued
    std::atomic<uint64_t> m_micPackets{0};
    KovHostPluginCpu m_pluginCpu;
};

#endif  // KOV_HOST_SESSION_H

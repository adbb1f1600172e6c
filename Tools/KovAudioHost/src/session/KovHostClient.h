// The simulated remote client of one session. It reads the plug-in's control
// messages (configuration 0x140B, play start 0x1403, record stop/start
// 0x1407/0x1408), decodes the playback audio it is sent (0x1405) and, between
// a record start and a record stop, sends microphone packets (0x140A: the
// 13-byte packet header and the codec output of 20 ms of PCM, in the format
// of the record start, or the next packet of an Ogg Opus file) from its own
// thread at the packet pace. It decodes each packet it sends with a decoder
// of its own: that decode is the reference the recording is taken against.
//
// Threads: OnControl and OnAudio are called by the session's delivery of the
// messages its transport hook queued, one at a time and on a simulator thread
// (never a plug-in thread); they never call into the plug-in. Only the client's own thread delivers microphone
// packets, through the session's deliver function.
#ifndef KOV_HOST_CLIENT_H
#define KOV_HOST_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KovHostCommand.h"
#include "KovHostFault.h"
#include "KovHostReceiver.h"
#include "KovModuleMsg.h"

class AudioDecoder;
class AudioEncoder;
class KovHostOpusPackets;
class KovHostSource;
class KovHostStreamCompare;

struct KovHostClientSettings {
    int session = 0;
    std::string outPrefix;     // "<out>/session1"; empty: no WAV files
    std::string micFile;       // empty: a built-in tone
    double micToneHz = 660.0;  // left; the right channel is 1.5 times it
    // The decoded --mic file, shared by all sessions (not owned; outlives the
    // client); used when its format is the record start's, else micFile is
    // decoded again in that format.
    const KovHostSource* micSource = nullptr;
    // The packets of --mic-opus (not owned; outlive the client), sent instead
    // of encoded PCM; null: PCM is encoded.
    const KovHostOpusPackets* micPackets = nullptr;
    // Where the client's own decode of what it sent goes, with the PCM it
    // encoded (not owned; outlives the client); null: nowhere.
    KovHostStreamCompare* micCompare = nullptr;
    double excerptAtSeconds = 0.0;  // where the microphone's plots are taken
    KovHostFault fault;             // the microphone's part of the test hook
    KovHostReceiverSettings receiver;
};

class KovHostClient {
public:
    // Delivers one message to the plug-in for this session; returns its result.
    using Deliver = std::function<int(ModuleMsg* msg)>;

    explicit KovHostClient(KovHostClientSettings settings);
    ~KovHostClient();  // stops the thread
    KovHostClient(const KovHostClient&) = delete;
    KovHostClient& operator=(const KovHostClient&) = delete;

    // The session's delivery, one call at a time.
    void OnControl(const ModuleMsg* msg);
    void OnAudio(uint64_t chunk, const ModuleMsg* msg, int complexity);

    // Host: starts the client's thread. 0, or -1 when it cannot start.
    int Start(Deliver deliver);
    // Host (device mode): the plug-in sends no record commands there, so the
    // client starts its microphone on its own in the record format of the
    // configuration message, as soon as the application records.
    void StartMicOnItsOwn();
    // Host: no more microphone packets (end of the run).
    void StopMic();
    // Host: stops and joins the thread.
    void Stop();

    struct Summary {
        std::vector<int32_t> controls;  // control message types, in arrival order
        uint64_t recordStarts = 0;
        uint64_t recordStops = 0;
        uint64_t playStarts = 0;
        uint64_t badControls = 0;  // text that did not parse or an unusable format
        uint64_t micPackets = 0;
        uint64_t micBytes = 0;            // payload bytes sent
        uint64_t micFrames = 0;           // PCM frames sent
        uint64_t micErrors = 0;           // encode or deliver failures
        uint64_t micReferenceErrors = 0;  // packets sent that the client's own decoder refused
        int64_t firstMicUs = -1;          // when the first microphone packet went out
        KovHostAudioFormat recordFormat;
        std::string error;  // the last set-up error, if any
    };
    Summary GetSummary() const;
    uint64_t MicFramesSent() const { return m_micFramesSent.load(std::memory_order_acquire); }

    KovHostReceiver& Receiver() { return m_receiver; }

private:
    struct Pending {
        int32_t type = 0;
        KovHostAudioFormat format;
    };
    static constexpr int kMaxPending = 16;

    void ThreadMain();
    void TakePending(Pending* out, int* count);
    void BeginMic(const KovHostAudioFormat& format);
    void SendMicPacket(int64_t nowUs);
    // The next packet's codec data into packet; its length, or -1.
    int MakeMicPacket(unsigned char* packet);
    // The client's own decode of the packet it sent, into the reference.
    void DecodeOwnPacket(const unsigned char* codec, int len, bool withOriginal);
    int SetUpMicSource(const KovHostAudioFormat& format, std::string* error);

    const KovHostClientSettings m_settings;
    KovHostReceiver m_receiver;
    Deliver m_deliver;  // set by Start before the thread runs

    mutable std::mutex m_lock;  // guards m_pending*, m_summary, m_stop, m_config*
    std::condition_variable m_wake;
    Pending m_pending[kMaxPending];
    int m_pendingCount = 0;
    bool m_stop = false;
    bool m_haveConfig = false;
    KovHostAudioFormat m_configRecord;  // record format of the last configuration message
    Summary m_summary;

    std::atomic<bool> m_micStopped{false};
    std::atomic<uint64_t> m_micFramesSent{0};
    std::thread m_thread;

    // Client thread only (after Start).
    bool m_sending = false;
    KovHostAudioFormat m_micFormat;
    AudioEncoder* m_encoder = nullptr;           // owned; null when packets are sent from a file
    AudioDecoder* m_ownDecoder = nullptr;        // owned
    std::unique_ptr<KovHostSource> m_micSource;  // the client's own source, if any
    const KovHostSource* m_mic = nullptr;        // what it sends: m_micSource or the shared one
    std::vector<int16_t> m_micPcm;               // one packet of PCM
    std::vector<int16_t> m_ownPcm;               // the own decoder's output
    bool m_micSet = false;                       // the record format is set up
    std::vector<unsigned char> m_msgBuf;         // one 25700-byte message
    uint64_t m_micFrame = 0;                     // source position
    uint64_t m_micPacketNo = 0;                  // packets made so far
    int64_t m_nextTickUs = 0;
    int64_t m_periodUs = 20000;
};

#endif  // KOV_HOST_CLIENT_H

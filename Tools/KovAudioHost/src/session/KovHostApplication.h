// An application in one session: plays a source into the speaker at real-time
// pace in chunks of one packet, stamping each chunk for the latency measure,
// and, a moment after it starts, opens the microphone and keeps reading what
// the plug-in writes into the recording device, into a WAV file and the
// comparison with what the client sent.
// Threads: one thread of its own; the host calls Start, the Finish*/Close*
// calls and Stop; the counters are atomic.
#ifndef KOV_HOST_APPLICATION_H
#define KOV_HOST_APPLICATION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KovHostCapture.h"
#include "KovHostCommand.h"

class KovHostDevices;
class KovHostPlaybackClock;
class KovHostSource;
class KovHostStreamCompare;

struct KovHostApplicationSettings {
    KovHostAudioFormat play;    // speaker format; one chunk = play.sampleNum frames
    KovHostAudioFormat record;  // microphone format
    uint64_t chunks = 0;        // chunks to play
    int64_t micOpenDelayUs = 100000;
    int64_t startPhaseUs = 0;  // added to the delay of the first chunk
    std::string recordedWav;   // where the recorded PCM goes
    // What the recorded PCM is taken against (not owned; outlives the
    // application); null: nothing.
    KovHostStreamCompare* recordedCompare = nullptr;
};

class KovHostApplication {
public:
    KovHostApplication(KovHostApplicationSettings settings, KovHostDevices* devices, const KovHostSource* speaker,
                       KovHostPlaybackClock* clock);
    ~KovHostApplication();  // stops the thread
    KovHostApplication(const KovHostApplication&) = delete;
    KovHostApplication& operator=(const KovHostApplication&) = delete;

    // Starts playing now; onCaptureOpened runs on the application's thread
    // right after the microphone has been opened. 0, or -1.
    int Start(std::function<void()> onCaptureOpened);
    // Closes the microphone (the application stops recording).
    void CloseMic();
    // Plays no further chunk (an interrupted run).
    void StopSpeaker() { m_chunkLimit.store(0); }
    void Stop();

    bool SpeakerDone() const { return m_speakerDone.load(); }
    uint64_t ChunksPlayed() const { return m_chunk.load(); }
    uint64_t ShortWrites() const { return m_shortWrites.load(); }
    uint64_t FramesRecorded() const { return m_recordedFrames.load(std::memory_order_acquire); }
    bool MicOpened() const { return m_micOpened.load(); }
    int64_t MicOpenedUs() const { return m_micOpenedUs.load(); }
    // After Stop.
    const KovHostCapture& Recorded() const { return m_recorded; }

private:
    void ThreadMain();
    void PlayDue(int64_t nowUs);
    void ReadMic();

    const KovHostApplicationSettings m_settings;
    KovHostDevices* const m_devices;
    const KovHostSource* const m_speaker;
    KovHostPlaybackClock* const m_clock;
    std::function<void()> m_onCaptureOpened;

    std::mutex m_lock;  // guards m_stop, m_closeMic (with m_wake)
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_closeMic = false;

    std::atomic<uint64_t> m_chunk{0};    // chunks written; application thread writes
    std::atomic<uint64_t> m_chunkLimit;  // chunks to write; lowered by StopSpeaker
    std::atomic<bool> m_speakerDone{false};
    std::atomic<uint64_t> m_shortWrites{0};
    std::atomic<bool> m_micOpened{false};
    std::atomic<int64_t> m_micOpenedUs{-1};
    std::atomic<uint64_t> m_recordedFrames{0};
    std::thread m_thread;

    // Application thread only.
    int64_t m_startUs = 0;
    int64_t m_chunkUs = 20000;
    bool m_micOpen = false;
    std::vector<int16_t> m_pcm;      // one chunk
    std::vector<int16_t> m_readBuf;  // microphone reads, as bytes
    size_t m_carry = 0;              // bytes of a partial frame at the front of m_readBuf
    KovHostCapture m_recorded;
};

#endif  // KOV_HOST_APPLICATION_H

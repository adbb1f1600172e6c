// Streaming comparison of one received stream with the simulator's
// reference of it, and of both with the original sound, in bounded memory.
//
// Reference frames (what must arrive) are queued with the original frames
// that went into the codec; each test frame (what did arrive) is taken
// against the oldest queued one. Exact comparison is against the reference;
// the signal-to-noise ratio is of the test against the original delayed by
// the codec's lag, as information about the codec. A window of the stream is
// kept for the report's plots: the one ending excerptAtFrames + window in, or
// the last one when the stream is shorter.
//
// Threads: every call takes the object's lock, so the reference and the test
// may come from two threads (a client and an application). Configure
// allocates everything; the pushes allocate nothing.
#ifndef KOV_HOST_STREAM_COMPARE_H
#define KOV_HOST_STREAM_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct KovHostCompareSettings {
    int rate = 0;
    int channels = 0;
    int lagFrames = 0;         // the reference lags the original by this many frames
    size_t pendingFrames = 0;  // reference frames queued at most for a test still to come
    uint64_t excerptAtFrames = 0;
    // Only the test is measured (its level and the plots' window): no
    // reference comes, so no frame counts as extra.
    bool testOnly = false;
};

struct KovHostCompareResult {
    int rate = 0;
    int channels = 0;
    uint64_t testFrames = 0;
    uint64_t referenceFrames = 0;
    uint64_t comparedFrames = 0;
    uint64_t differingFrames = 0;      // compared frames with any sample unequal
    int64_t firstDifferingFrame = -1;  // test frame index
    int maxAbsDifference = 0;
    uint64_t extraFrames = 0;      // test frames with no reference to take them against
    uint64_t unmatchedFrames = 0;  // reference frames no test frame came for (at the end)
    uint64_t overflowFrames = 0;   // reference frames dropped uncompared: the test fell behind
    double testEnergy = 0.0;       // sum of the squared test samples
    bool haveOriginal = false;
    double signalEnergy = 0.0;  // original, over the frames the SNR covers
    double noiseEnergy = 0.0;   // test minus original, same frames
    uint64_t snrFrames = 0;
    int lagFrames = 0;
    // The plots' window, channel 0 for the excerpt, interleaved for the spectra:
    // the original (the reference when there is none; empty when test only)
    // and the test, aligned.
    std::vector<int16_t> windowOriginal;
    std::vector<int16_t> windowTest;
};

class KovHostStreamCompare {
public:
    // Frames in the plots' window.
    static constexpr size_t kWindowFrames = 4096;

    // Once, before any push; allocates. A second call is ignored. 0, or -1 for
    // an unusable format.
    int Configure(const KovHostCompareSettings& settings);
    bool Configured() const;

    // frames of reference PCM and of the original that went in (null: none,
    // e.g. a microphone sent from packets). Ignored before Configure and when
    // test only.
    void PushReference(const int16_t* reference, const int16_t* original, size_t frames);
    void PushTest(const int16_t* test, size_t frames);

    KovHostCompareResult Take() const;

private:
    void CompareFrame(const int16_t* test);
    void KeepWindow(const int16_t* original, const int16_t* test);

    mutable std::mutex m_lock;  // guards everything below
    KovHostCompareSettings m_settings;
    size_t m_ch = 0;
    bool m_configured = false;
    // The original delayed by the lag: a ring of lagFrames frames.
    std::vector<int16_t> m_delay;
    size_t m_delayPos = 0;
    // Queued reference frames with their delayed original, a ring.
    std::vector<int16_t> m_pendingRef;
    std::vector<int16_t> m_pendingOrig;
    std::vector<uint8_t> m_pendingHasOrig;
    size_t m_head = 0;
    size_t m_count = 0;
    // The plots' window, a ring.
    std::vector<int16_t> m_winOrig;
    std::vector<int16_t> m_winTest;
    size_t m_winPos = 0;
    size_t m_winFill = 0;
    bool m_winFrozen = false;
    KovHostCompareResult m_r;
};

#endif  // KOV_HOST_STREAM_COMPARE_H

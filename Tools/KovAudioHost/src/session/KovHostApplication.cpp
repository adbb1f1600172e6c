/*
 * Runs one thread that wakes about once per chunk period, writes the speaker chunks that have come
 * due, then opens, drains or closes the microphone. Start fixes the origin of the schedule before
 * it launches the thread, and each chunk's due time is derived from that value. CloseMic and Stop
 * raise a flag under the lock and wake the thread, so the device calls stay on that thread.
 * Recorded bytes pass through a carry buffer and leave it as whole frames for the capture and the
 * optional comparison.
 */
#include "KovHostApplication.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "KovHostDevices.h"
#include "KovHostPlaybackClock.h"
#include "KovHostSource.h"
#include "KovHostStreamCompare.h"
#include "KovHostTime.h"

namespace {

constexpr unsigned kReadBytes = 16384;  // per microphone read
// Bounds one drain to 64 * 16384 bytes (1 MiB), so a device that keeps returning full reads cannot
// hold the thread away from the speaker.
constexpr int kMaxReadsPerTick = 64;
// Behind schedule by more than this, the speaker starts its schedule anew
// instead of writing a burst.
constexpr int kMaxCatchUpChunks = 10;
// The first chunk goes out this long after Start (right after the connect):
// a play thread that read the session state just before the connect ended
// still empties the ring once, and must find it empty.
constexpr int64_t kSpeakerStartDelayUs = 20000;

}  // namespace

KovHostApplication::KovHostApplication(KovHostApplicationSettings settings, KovHostDevices* devices,
                                       const KovHostSource* speaker, KovHostPlaybackClock* clock)
    : m_settings(std::move(settings)), m_devices(devices), m_speaker(speaker), m_clock(clock),
      m_chunkLimit(m_settings.chunks)
{
    m_pcm.assign(static_cast<size_t>(m_settings.play.sampleNum) * static_cast<size_t>(m_settings.play.channels), 0);
    // The 8 bytes beyond a full read take the carried part of a frame: at most 3 bytes for stereo,
    // 7 for four channels.
    m_readBuf.assign((kReadBytes + 8) / 2, 0);
    m_chunkUs = static_cast<int64_t>(m_settings.play.sampleNum) * 1000000 / m_settings.play.sampleRate;
}

KovHostApplication::~KovHostApplication()
{
    Stop();
}

int KovHostApplication::Start(std::function<void()> onCaptureOpened)
{
    m_onCaptureOpened = std::move(onCaptureOpened);
    std::string error;
    // A WAV that cannot be opened does not fail the start; the capture keeps the reason and goes
    // on counting frames.
    m_recorded.Open(m_settings.recordedWav, m_settings.record.sampleRate, m_settings.record.channels, &error);
    m_startUs = KovHostNowUs() + kSpeakerStartDelayUs + m_settings.startPhaseUs;
    try {
        m_thread = std::thread(&KovHostApplication::ThreadMain, this);
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

void KovHostApplication::CloseMic()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closeMic = true;
    m_wake.notify_one();
}

void KovHostApplication::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Closed only after the join, because the thread appends to the capture without a lock.
    m_recorded.Close();
}

void KovHostApplication::ThreadMain()
{
    int64_t tick = m_startUs;
    for (;;) {
        bool closeMic = false;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_until(lock, KovHostTimePointOf(tick), [&] { return m_stop || m_closeMic; });
            if (m_stop) {
                break;
            }
            closeMic = m_closeMic;
        }
        const int64_t now = KovHostNowUs();
        PlayDue(now);
        if (closeMic) {
            if (m_micOpen) {
                // A last drain before the device closes, to keep what was recorded since the
                // previous tick.
                ReadMic();
                m_devices->SetCapture(false);
                m_micOpen = false;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_closeMic = false;
        } else if (!m_micOpened.load() && now - m_startUs >= m_settings.micOpenDelayUs) {
            m_devices->SetCapture(true);
            m_micOpen = true;
            // The time is stored before the flag, so a reader that sees MicOpened() true does not
            // get the initial -1 from MicOpenedUs().
            m_micOpenedUs.store(now);
            m_micOpened.store(true);
            if (m_onCaptureOpened) {
                m_onCaptureOpened();
            }
        }
        if (m_micOpen) {
            ReadMic();
        }
        tick += m_chunkUs;
        if (KovHostNowUs() - tick > kMaxCatchUpChunks * m_chunkUs) {
            tick = KovHostNowUs();
        }
    }
}

void KovHostApplication::PlayDue(int64_t nowUs)
{
    // Chunk k is due at start + k * chunk time; a late thread writes every
    // chunk that is due, so the stream keeps its real-time rate.
    uint64_t k = m_chunk.load();
    const uint64_t limit = m_chunkLimit.load();
    // With 20000 us chunks and 50000 us since the start, chunks 0, 1 and 2 are due (0, 20000,
    // 40000) and chunk 3 at 60000 is not.
    while (k < limit && m_startUs + static_cast<int64_t>(k) * m_chunkUs <= nowUs) {
        const size_t frames = static_cast<size_t>(m_settings.play.sampleNum);
        m_speaker->Fill(k * frames, frames, m_pcm.data());
        const unsigned len = static_cast<unsigned>(m_pcm.size() * sizeof(int16_t));
        unsigned written = 0;
        m_clock->StampChunk(k, KovHostNowUs());
        m_devices->Play(m_pcm.data(), len, &written);
        if (written != len) {
            m_shortWrites.fetch_add(1);
        }
        // A short write is counted but not repeated; the chunk number moves on regardless, which
        // keeps source position and schedule together.
        m_chunk.store(++k);
    }
    // StopSpeaker sets the limit to 0, so an interrupted run also ends up here and reports the
    // speaker as done.
    if (k >= limit) {
        m_speakerDone.store(true);
    }
}

void KovHostApplication::ReadMic()
{
    const size_t frameBytes = static_cast<size_t>(m_settings.record.channels) * 2;
    auto* bytes = reinterpret_cast<unsigned char*>(m_readBuf.data());
    for (int i = 0; i < kMaxReadsPerTick; ++i) {
        unsigned got = 0;
        m_devices->Record(bytes + m_carry, kReadBytes, &got);
        const size_t have = m_carry + std::min<unsigned>(got, kReadBytes);
        const size_t frames = have / frameBytes;
        if (frames > 0) {
            m_recorded.Append(m_readBuf.data(), frames);
            if (m_settings.recordedCompare != nullptr) {
                m_settings.recordedCompare->PushTest(m_readBuf.data(), frames);
            }
            m_recordedFrames.fetch_add(frames, std::memory_order_release);
        }
        // With stereo frames of 4 bytes, 1022 bytes give 255 frames and carry 2 bytes, which the
        // next read completes.
        m_carry = have - frames * frameBytes;
        if (m_carry > 0) {
            std::memmove(bytes, bytes + frames * frameBytes, m_carry);
        }
        if (got < kReadBytes) {
            break;
        }
    }
}

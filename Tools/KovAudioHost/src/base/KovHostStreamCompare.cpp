/*
 * Compares two streams frame by frame in order of arrival, keeping only running totals and
 * fixed-size rings. PushReference queues each reference frame with its delayed original; PushTest
 * passes each test frame to CompareFrame, which takes the oldest queued entry, updates the totals
 * and gives the pair to KeepWindow. Configure must succeed first, since pushes before it are
 * dropped. Take copies the totals and unrolls the window.
 */
#include "KovHostStreamCompare.h"

#include <algorithm>
#include <cstdlib>

int KovHostStreamCompare::Configure(const KovHostCompareSettings& s)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_configured) {
        return 0;
    }
    // The queue length is a divisor in the ring arithmetic, so it must not be zero.
    if (s.rate <= 0 || s.channels < 1 || s.channels > 2 || s.lagFrames < 0 || s.pendingFrames == 0) {
        return -1;
    }
    m_settings = s;
    m_ch = static_cast<size_t>(s.channels);
    m_delay.assign(static_cast<size_t>(s.lagFrames) * m_ch, 0);
    m_pendingRef.assign(s.pendingFrames * m_ch, 0);
    m_pendingOrig.assign(s.pendingFrames * m_ch, 0);
    m_pendingHasOrig.assign(s.pendingFrames, 0);
    m_winOrig.assign(kWindowFrames * m_ch, 0);
    m_winTest.assign(kWindowFrames * m_ch, 0);
    m_r.rate = s.rate;
    m_r.channels = s.channels;
    m_r.lagFrames = s.lagFrames;
    m_configured = true;
    return 0;
}

bool KovHostStreamCompare::Configured() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_configured;
}

void KovHostStreamCompare::PushReference(const int16_t* reference, const int16_t* original, size_t frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_configured || reference == nullptr || m_settings.testOnly) {
        return;
    }
    const size_t cap = m_settings.pendingFrames;
    const size_t lag = static_cast<size_t>(m_settings.lagFrames);
    for (size_t f = 0; f < frames; ++f) {
        // With cap 4, head 3 and a full queue, the drop moves head to 0 and count to 3, and the
        // new frame goes to slot 3, the one just freed. From then on the test is taken against
        // references one frame further on.
        if (m_count == cap) {
            // The test fell behind: the oldest frame leaves uncompared.
            m_head = (m_head + 1) % cap;
            --m_count;
            ++m_r.overflowFrames;
        }
        const size_t slot = (m_head + m_count) % cap;
        const uint64_t index = m_r.referenceFrames;
        for (size_t c = 0; c < m_ch; ++c) {
            m_pendingRef[slot * m_ch + c] = reference[f * m_ch + c];
        }
        // Original frame index - lag goes with this reference frame.
        bool hasOrig = false;
        if (original != nullptr) {
            m_r.haveOriginal = true;
            // With a lag of 2, reference frames 0 and 1 would only get the delay ring's initial
            // zeros, so they are marked as having no original; frame 2 gets original frame 0.
            hasOrig = index >= lag;
            for (size_t c = 0; c < m_ch; ++c) {
                const int16_t o = original[f * m_ch + c];
                // Without a lag the delay ring is empty and must not be indexed. Otherwise the
                // slot holds the sample stored lag frames ago, which has to be read before the new
                // one overwrites it.
                if (lag == 0) {
                    m_pendingOrig[slot * m_ch + c] = o;
                } else {
                    m_pendingOrig[slot * m_ch + c] = m_delay[m_delayPos * m_ch + c];
                    m_delay[m_delayPos * m_ch + c] = o;
                }
            }
            // Advances once per frame, after all its channels. The ring stands still when a push
            // brings no original, so the lag holds only if a stream brings one with every push.
            if (lag > 0) {
                m_delayPos = (m_delayPos + 1) % lag;
            }
        }
        m_pendingHasOrig[slot] = hasOrig ? 1 : 0;
        ++m_count;
        ++m_r.referenceFrames;
    }
}

void KovHostStreamCompare::PushTest(const int16_t* test, size_t frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_configured || test == nullptr) {
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        CompareFrame(test + f * m_ch);
    }
}

// Runs with m_lock held by PushTest and must not lock it again, as the mutex is not recursive.
void KovHostStreamCompare::CompareFrame(const int16_t* test)
{
    for (size_t c = 0; c < m_ch; ++c) {
        m_r.testEnergy += static_cast<double>(test[c]) * test[c];
    }
    // Counts extra frames too, so firstDifferingFrame is a position in the received stream, not
    // among the compared frames.
    const uint64_t testIndex = m_r.testFrames++;
    if (m_settings.testOnly) {
        KeepWindow(test, test);  // the original's half is left out of Take
        return;
    }
    // A test frame is not kept for a reference that comes later, so the reference has to be pushed
    // first.
    if (m_count == 0) {
        ++m_r.extraFrames;
        return;
    }
    const size_t slot = m_head;
    const int16_t* ref = &m_pendingRef[slot * m_ch];
    const int16_t* orig = &m_pendingOrig[slot * m_ch];
    bool differs = false;
    for (size_t c = 0; c < m_ch; ++c) {
        // Widened to int because two 16-bit samples can differ by up to 65535.
        const int d = std::abs(static_cast<int>(test[c]) - ref[c]);
        differs = differs || d != 0;
        m_r.maxAbsDifference = std::max(m_r.maxAbsDifference, d);
    }
    if (differs) {
        ++m_r.differingFrames;
        if (m_r.firstDifferingFrame < 0) {
            m_r.firstDifferingFrame = static_cast<int64_t>(testIndex);
        }
    }
    // Frames without a delayed original stay out of both energies, so the start of the stream does
    // not count as noise.
    if (m_pendingHasOrig[slot] != 0) {
        for (size_t c = 0; c < m_ch; ++c) {
            const double o = orig[c];
            const double n = static_cast<double>(test[c]) - o;
            m_r.signalEnergy += o * o;
            m_r.noiseEnergy += n * n;
        }
        ++m_r.snrFrames;
    }
    // Must come before the counter is raised: KeepWindow takes comparedFrames as the index of this
    // frame. The test-only path has already raised testFrames, hence the - 1 there.
    KeepWindow(m_r.haveOriginal ? orig : ref, test);
    ++m_r.comparedFrames;
    m_head = (m_head + 1) % m_settings.pendingFrames;
    --m_count;
}

void KovHostStreamCompare::KeepWindow(const int16_t* original, const int16_t* test)
{
    if (m_winFrozen) {
        return;
    }
    for (size_t c = 0; c < m_ch; ++c) {
        m_winOrig[m_winPos * m_ch + c] = original[c];
        m_winTest[m_winPos * m_ch + c] = test[c];
    }
    m_winPos = (m_winPos + 1) % kWindowFrames;
    m_winFill = std::min(m_winFill + 1, kWindowFrames);
    // The frame just kept: a compared one, or a test frame when test only.
    const uint64_t kept = m_settings.testOnly ? m_r.testFrames - 1 : m_r.comparedFrames;
    // With excerptAtFrames at 10000 the window freezes on frame 14095 and holds frames 10000 to
    // 14095. A shorter stream never freezes it, so its last frames remain.
    m_winFrozen = kept + 1 >= m_settings.excerptAtFrames + kWindowFrames;
}

KovHostCompareResult KovHostStreamCompare::Take() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The windows are filled in this copy only, so Take changes nothing and can be called
    // repeatedly during a run.
    KovHostCompareResult r = m_r;
    // During a run this includes frames whose test may still arrive.
    r.unmatchedFrames = m_count;
    // The window in time order: the oldest frame is at m_winPos once full.
    const size_t start = m_winFill == kWindowFrames ? m_winPos : 0;
    r.windowOriginal.reserve(m_winFill * m_ch);
    r.windowTest.reserve(m_winFill * m_ch);
    for (size_t i = 0; i < m_winFill; ++i) {
        const size_t f = (start + i) % kWindowFrames;
        if (!m_settings.testOnly) {
            r.windowOriginal.insert(r.windowOriginal.end(), m_winOrig.begin() + static_cast<long>(f * m_ch),
                                    m_winOrig.begin() + static_cast<long>((f + 1) * m_ch));
        }
        r.windowTest.insert(r.windowTest.end(), m_winTest.begin() + static_cast<long>(f * m_ch),
                            m_winTest.begin() + static_cast<long>((f + 1) * m_ch));
    }
    return r;
}

#include "KovResampler.h"

#include <cstring>
#include <new>
#include <numeric>

#include "KovResampleErrors.h"

namespace {

bool ChannelsSupported(int in, int out)
{
    if (in == out) {
        return in >= 1 && in <= KovResampler::kMaxChannels;
    }
    return (in == 2 && out == 1) || (in == 1 && out == 2);
}

bool RateSupported(int rate)
{
    return rate > 0 && rate <= KovResampler::kMaxRate;
}

// Spare output frames given to the filter beyond a call's exact count.
constexpr int kSlackFrames = 4;

int16_t LoadSample(const char* p)
{
    int16_t s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

}  // namespace

KovResampler::~KovResampler()
{
    if (m_speex != nullptr) {
        speex_resampler_destroy(m_speex);
    }
}

int KovResampler::Init(const ResampleParam& p)
{
    if (m_speex != nullptr || m_maxInFrames != 0) {
        return kKovResampleErrArg;  // one Init per object
    }
    if (!ChannelsSupported(p.inChannels, p.outChannels) || !RateSupported(p.inSampleRate) ||
        !RateSupported(p.outSampleRate)) {
        return kKovResampleErrParam;
    }
    m_inChannels = p.inChannels;
    m_outChannels = p.outChannels;
    m_workChannels = p.inChannels < p.outChannels ? p.inChannels : p.outChannels;
    const int64_t common = std::gcd<int64_t, int64_t>(p.inSampleRate, p.outSampleRate);
    m_inRate = p.inSampleRate / common;
    m_outRate = p.outSampleRate / common;
    const int maxInFrames = static_cast<int>((static_cast<int64_t>(p.inSampleRate) * kMaxCallMs + 999) / 1000);
    const int64_t maxOutFrames =
        (static_cast<int64_t>(maxInFrames) * m_outRate + m_inRate - 1) / m_inRate + kSlackFrames;
    try {
        m_in.assign(static_cast<size_t>(maxInFrames) * m_workChannels, 0);
        m_out.assign(static_cast<size_t>(maxOutFrames) * m_workChannels, 0);
    } catch (const std::bad_alloc&) {
        return kKovResampleErrNoMemory;
    }
    if (m_inRate != m_outRate) {
        int err = RESAMPLER_ERR_SUCCESS;
        m_speex =
            speex_resampler_init(static_cast<spx_uint32_t>(m_workChannels), static_cast<spx_uint32_t>(p.inSampleRate),
                                 static_cast<spx_uint32_t>(p.outSampleRate), kQuality, &err);
        if (m_speex == nullptr || err != RESAMPLER_ERR_SUCCESS) {
            return kKovResampleErrNoMemory;
        }
    }
    m_maxInFrames = maxInFrames;
    return 0;
}

int KovResampler::Convert(const char* in, int inLen, char* out, int* outLen)
{
    if (outLen == nullptr) {
        return kKovResampleErrArg;
    }
    const int capacity = *outLen;
    *outLen = 0;
    int inFrames = 0;
    int rc = CheckInput(in, inLen, &inFrames);
    if (rc != 0) {
        return rc;
    }
    const int outFrames = OutputFrames(inFrames);
    const int64_t outBytes = static_cast<int64_t>(outFrames) * m_outChannels * 2;
    if (outBytes > capacity) {
        return kKovResampleErrCapacity;
    }
    if (outBytes > 0 && out == nullptr) {
        return kKovResampleErrArg;
    }
    if (inFrames == 0) {
        return 0;
    }
    LoadInput(in, inFrames);
    rc = Resample(inFrames, outFrames);
    if (rc != 0) {
        return rc;
    }
    StoreOutput(out, outFrames);
    m_phase = (m_phase + inFrames) % m_inRate;
    *outLen = static_cast<int>(outBytes);
    return 0;
}

int KovResampler::CheckInput(const char* in, int inLen, int* inFrames) const
{
    const int frameBytes = 2 * m_inChannels;
    if (inLen < 0 || (inLen > 0 && in == nullptr)) {
        return kKovResampleErrArg;
    }
    if (inLen % frameBytes != 0) {
        return kKovResampleErrFrame;
    }
    *inFrames = inLen / frameBytes;
    return *inFrames > m_maxInFrames ? kKovResampleErrTooLong : 0;
}

int KovResampler::OutputFrames(int inFrames) const
{
    // The filter emits output frame j once source frame floor(j * in / out)
    // has arrived: after T source frames it has emitted ceil(T * out / in).
    // That count is periodic in T with period m_inRate, hence m_phase.
    const int64_t before = (m_phase * m_outRate + m_inRate - 1) / m_inRate;
    const int64_t after = ((m_phase + inFrames) * m_outRate + m_inRate - 1) / m_inRate;
    return static_cast<int>(after - before);
}

void KovResampler::LoadInput(const char* in, int frames)
{
    if (m_inChannels == 2 && m_outChannels == 1) {
        for (int i = 0; i < frames; ++i) {
            const int left = LoadSample(in + 4 * i);
            const int right = LoadSample(in + 4 * i + 2);
            m_in[static_cast<size_t>(i)] = static_cast<int16_t>((left + right) / 2);
        }
        return;
    }
    std::memcpy(m_in.data(), in, static_cast<size_t>(frames) * m_inChannels * 2);
}

int KovResampler::Resample(int inFrames, int outFrames)
{
    if (m_speex == nullptr) {
        return 0;  // equal rates: StoreOutput reads m_in directly
    }
    // speexdsp stops as soon as its output space is used up, possibly with
    // input left over, so it gets a few frames of slack and is called until
    // all input is taken. By the count of OutputFrames the slack stays unused;
    // should the filter ever deliver a frame more or less, the surplus is
    // dropped or the gap filled with silence, so the call's size stays exact.
    const int space = static_cast<int>(m_out.size()) / m_workChannels;
    int consumed = 0;
    int produced = 0;
    while (consumed < inFrames && produced < space) {
        spx_uint32_t inCount = static_cast<spx_uint32_t>(inFrames - consumed);
        spx_uint32_t outCount = static_cast<spx_uint32_t>(space - produced);
        if (speex_resampler_process_interleaved_int(
                m_speex, m_in.data() + static_cast<size_t>(consumed) * m_workChannels, &inCount,
                m_out.data() + static_cast<size_t>(produced) * m_workChannels, &outCount) != RESAMPLER_ERR_SUCCESS) {
            return kKovResampleErrFilter;
        }
        if (inCount == 0 && outCount == 0) {
            break;
        }
        consumed += static_cast<int>(inCount);
        produced += static_cast<int>(outCount);
    }
    if (produced < outFrames) {
        std::memset(m_out.data() + static_cast<size_t>(produced) * m_workChannels, 0,
                    static_cast<size_t>(outFrames - produced) * m_workChannels * sizeof(int16_t));
    }
    return 0;
}

void KovResampler::StoreOutput(char* out, int frames) const
{
    const int16_t* src = m_speex != nullptr ? m_out.data() : m_in.data();
    if (m_workChannels == m_outChannels) {
        std::memcpy(out, src, static_cast<size_t>(frames) * m_outChannels * 2);
        return;
    }
    for (int i = 0; i < frames; ++i) {  // 1 to 2: duplicate
        std::memcpy(out + 4 * i, src + i, 2);
        std::memcpy(out + 4 * i + 2, src + i, 2);
    }
}

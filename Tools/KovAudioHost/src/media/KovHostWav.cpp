/*
 * Writes 16-bit WAV files and reads sound files into 16-bit samples of a wanted rate and channel
 * count, both through libsndfile. The writer ignores Write until Open has succeeded, and counts
 * short writes instead of returning them. Reading decodes blocks to floats, gathers the peak, the
 * clipped samples and whether the file was cut, and converts each sample with ToInt16. Convert
 * then runs only when the file's rate or channel count differs from the wanted one.
 */
#include "KovHostWav.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "KovAudioResample.h"

KovHostWavWriter::~KovHostWavWriter()
{
    Close();
}

int KovHostWavWriter::Open(const std::string& path, int sampleRate, int channels, std::string* error)
{
    Close();
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = path + ": " + sf_strerror(nullptr);
        return -1;
    }
    m_file = file;
    m_frames = 0;
    m_errors = 0;
    return 0;
}

// A frame holds one sample per channel, so a stereo file takes 2 * frames values from samples.
void KovHostWavWriter::Write(const int16_t* samples, size_t frames)
{
    if (m_file == nullptr || samples == nullptr || frames == 0) {
        return;
    }
    const sf_count_t n = sf_writef_short(static_cast<SNDFILE*>(m_file), samples, static_cast<sf_count_t>(frames));
    if (n != static_cast<sf_count_t>(frames)) {
        ++m_errors;
    }
    // After a short write the frames that did go out still count; a negative result adds nothing.
    m_frames += n > 0 ? static_cast<uint64_t>(n) : 0;
}

// Returns 0 when no file is open. The result speaks for sf_close alone; short writes show only in
// m_errors.
int KovHostWavWriter::Close()
{
    int rc = 0;
    if (m_file != nullptr) {
        rc = sf_close(static_cast<SNDFILE*>(m_file)) == 0 ? 0 : -1;
        m_file = nullptr;
    }
    return rc;
}

namespace {

// Converts in (inRate, inChannels) to (outRate, outChannels) in 20 ms steps.
int Convert(const std::vector<int16_t>& in, int inRate, int inChannels, int outRate, int outChannels,
            std::vector<int16_t>* out, std::string* error)
{
    const ResampleParam p{inChannels, inRate, outChannels, outRate};
    void* h = nullptr;
    if (KovAudioResampleInit(&p, &h) != 0) {
        *error = "the resampler refuses " + std::to_string(inRate) + " Hz x" + std::to_string(inChannels) + " -> " +
                 std::to_string(outRate) + " Hz x" + std::to_string(outChannels);
        return -1;
    }
    const size_t stepFrames = static_cast<size_t>(inRate) / 50;
    const size_t inFrames = in.size() / static_cast<size_t>(inChannels);
    // Room for one step's output plus 64 spare frames, in case a step yields more than the exact
    // ratio. From 44100 to 48000 Hz a step of 882 frames needs 960, so the buffer holds 1024
    // frames.
    std::vector<int16_t> chunk((stepFrames * static_cast<size_t>(outRate) / static_cast<size_t>(inRate) + 64) *
                               static_cast<size_t>(outChannels));
    out->clear();
    int rc = 0;
    for (size_t f = 0; f < inFrames && rc == 0; f += stepFrames) {
        const size_t n = std::min(stepFrames, inFrames - f);
        // In bytes, and used both ways: the buffer's capacity going in, the amount produced coming
        // out. It must be set again for every step.
        int outLen = static_cast<int>(chunk.size() * sizeof(int16_t));
        rc = KovAudioResampleConvert(h, reinterpret_cast<const char*>(in.data() + f * inChannels),
                                     static_cast<int>(n * inChannels * sizeof(int16_t)),
                                     reinterpret_cast<char*>(chunk.data()), &outLen);
        out->insert(out->end(), chunk.begin(), chunk.begin() + outLen / static_cast<int>(sizeof(int16_t)));
    }
    // Closed before rc is looked at, so the handle is released on failure as well.
    KovAudioResampleClose(h);
    if (rc != 0) {
        *error = "resampling failed, rc " + std::to_string(rc);
        return -1;
    }
    return 0;
}

}  // namespace

namespace {

// One decoded sample of any format, as libsndfile hands it out in floats
// (normalised to [-1, 1): integer formats divided by their full scale, float
// formats as stored), to 16 bits: 16-bit files come back bit-exact, louder
// than full scale clips, NaN is silence.
int16_t ToInt16(float v)
{
    // NaN must be caught first: it fails both range comparisons below and would reach lround,
    // which has no defined result for it.
    if (std::isnan(v)) {
        return 0;
    }
    const float scaled = v * 32768.0f;
    // 1.0 scales to 32768, one more than int16_t holds, and becomes 32767; -1.0 scales to -32768,
    // which fits exactly.
    if (scaled >= 32767.0f) {
        return 32767;
    }
    if (scaled <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(std::lround(scaled));
}

}  // namespace

int KovHostReadWav(const std::string& path, int sampleRate, int channels, std::vector<int16_t>* out, std::string* error,
                   KovHostWavReadFacts* facts)
{
    KovHostWavReadFacts seen;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = path + ": " + sf_strerror(nullptr);
        return -1;
    }
    if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0) {
        sf_close(file);
        *error = path + ": only mono or stereo files are taken";
        return -1;
    }
    if (info.samplerate < 8000 || info.samplerate > 384000) {
        sf_close(file);
        *error = path + ": sample rate " + std::to_string(info.samplerate) + " Hz is outside 8000..384000";
        return -1;
    }
    // Read to the end (the header's frame count is not trusted), at most the
    // longest file taken.
    const size_t ch = static_cast<size_t>(info.channels);
    const size_t maxFrames = static_cast<size_t>(kKovHostMaxWavSeconds * info.samplerate);
    constexpr size_t kBlockFrames = 4096;
    std::vector<float> block(kBlockFrames * ch);
    std::vector<int16_t> raw;
    if (info.frames > 0) {
        // The header's count only sizes the reservation, and the cap keeps a false one from asking
        // for more than the longest file needs.
        raw.reserve(std::min(static_cast<size_t>(info.frames), maxFrames) * ch);
    }
    size_t frames = 0;
    while (frames < maxFrames) {
        const size_t want = std::min(kBlockFrames, maxFrames - frames);
        const sf_count_t got = sf_readf_float(file, block.data(), static_cast<sf_count_t>(want));
        // Stops at the end and on an error alike; sf_error separates the two after the loop.
        if (got <= 0) {
            break;
        }
        for (size_t i = 0; i < static_cast<size_t>(got) * ch; ++i) {
            const double magnitude = std::fabs(static_cast<double>(block[i]));
            seen.peak = std::max(seen.peak, std::isnan(magnitude) ? 0.0 : magnitude);
            // A sample of exactly 1.0 or -1.0 is not counted, and neither is NaN, since the
            // comparison is false for it.
            seen.clipped += magnitude > 1.0 ? 1 : 0;
            raw.push_back(ToInt16(block[i]));
        }
        frames += static_cast<size_t>(got);
    }
    // One frame more tells whether the file went on past the limit.
    seen.cut = frames == maxFrames && sf_readf_float(file, block.data(), 1) > 0;
    // Fetched while the handle is still valid, because sf_close frees it.
    const int readError = sf_error(file);
    sf_close(file);
    if (readError != SF_ERR_NO_ERROR) {
        *error = path + ": " + sf_error_number(readError);
        return -1;
    }
    if (frames == 0) {
        *error = path + ": no audio frames";
        return -1;
    }
    // Filled before any conversion, so the facts describe the file's own samples. They stay
    // untouched when reading fails.
    if (facts != nullptr) {
        *facts = seen;
    }
    // Without resampling the decoded samples are handed over unchanged.
    if (info.samplerate == sampleRate && info.channels == channels) {
        *out = std::move(raw);
        return 0;
    }
    if (Convert(raw, info.samplerate, info.channels, sampleRate, channels, out, error) != 0) {
        *error = path + ": " + *error;
        return -1;
    }
    // Conversion may succeed and still produce no samples, which is treated as a failure.
    if (out->empty()) {
        *error = path + ": too short";
        return -1;
    }
    return 0;
}

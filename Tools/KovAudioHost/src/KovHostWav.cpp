/*
 * Writes 16-bit WAV files and loads WAV files into memory in the format the caller asks for, both
 * through libsndfile. The writer holds one open handle from Open to Close, and the destructor
 * closes what is still open. The reader takes the file in one read, closes it, and then either
 * moves the samples out as they are or sends them through Convert, which feeds the resampler step
 * by step.
 */
#include "KovHostWav.h"

#include <sndfile.h>

#include <algorithm>

#include "KovAudioResample.h"

KovHostWavWriter::~KovHostWavWriter()
{
    Close();
}

int KovHostWavWriter::Open(const std::string& path, int sampleRate, int channels, std::string* error)
{
    // A writer that is opened again first finishes its earlier file, otherwise that handle would
    // leak.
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
    // The counters restart after a successful open, so a failed one leaves the previous file's
    // counts in place.
    m_frames = 0;
    m_errors = 0;
    return 0;
}

void KovHostWavWriter::Write(const int16_t* samples, size_t frames)
{
    if (m_file == nullptr || samples == nullptr || frames == 0) {
        return;
    }
    const sf_count_t n = sf_writef_short(static_cast<SNDFILE*>(m_file), samples, static_cast<sf_count_t>(frames));
    // A short write adds one error however many frames are lacking: 500 written of 960 gives one
    // error and 500 more frames.
    if (n != static_cast<sf_count_t>(frames)) {
        ++m_errors;
    }
    m_frames += n > 0 ? static_cast<uint64_t>(n) : 0;
}

void KovHostWavWriter::Close()
{
    if (m_file != nullptr) {
        sf_close(static_cast<SNDFILE*>(m_file));
        // Clearing the handle lets Close run again, as it does from Open and the destructor,
        // without closing the file twice.
        m_file = nullptr;
    }
}

namespace {

// Converts in (inRate, inChannels) to (outRate, outChannels) in 20 ms steps.
int Convert(const std::vector<int16_t>& in, int inRate, int inChannels, int outRate, int outChannels,
            std::vector<int16_t>* out, std::string* error)
{
    const ResampleParam p{inChannels, inRate, outChannels, outRate};
    void* h = nullptr;
    if (KovAudioResampleInit(&p, &h) != 0) {
        *error = "the resampler refuses " + std::to_string(inRate) + " Hz x" + std::to_string(inChannels) +
                 " -> " + std::to_string(outRate) + " Hz x" + std::to_string(outChannels);
        return -1;
    }
    const size_t stepFrames = static_cast<size_t>(inRate) / 50;
    const size_t inFrames = in.size() / static_cast<size_t>(inChannels);
    // Room for one converted step plus 64 spare frames. From 44100 to 48000 Hz a step is 882
    // frames, which gives 882 * 48000 / 44100 = 960, so 1024 frames per channel.
    std::vector<int16_t> chunk((stepFrames * static_cast<size_t>(outRate) / static_cast<size_t>(inRate) + 64) *
                               static_cast<size_t>(outChannels));
    out->clear();
    int rc = 0;
    for (size_t f = 0; f < inFrames && rc == 0; f += stepFrames) {
        const size_t n = std::min(stepFrames, inFrames - f);
        // Goes in as the buffer's capacity in bytes and is read afterwards as the bytes produced,
        // so it must be set again for each step.
        int outLen = static_cast<int>(chunk.size() * sizeof(int16_t));
        rc = KovAudioResampleConvert(h, reinterpret_cast<const char*>(in.data() + f * inChannels),
                                     static_cast<int>(n * inChannels * sizeof(int16_t)),
                                     reinterpret_cast<char*>(chunk.data()), &outLen);
        out->insert(out->end(), chunk.begin(), chunk.begin() + outLen / static_cast<int>(sizeof(int16_t)));
    }
    // Closed before rc is looked at, so that the failure path releases the handle too.
    KovAudioResampleClose(h);
    if (rc != 0) {
        *error = "resampling failed, rc " + std::to_string(rc);
        return -1;
    }
    return 0;
}

}  // namespace

int KovHostReadWav(const std::string& path, int sampleRate, int channels, std::vector<int16_t>* out,
                   std::string* error)
{
    // libsndfile expects a zeroed format field when it opens a file for reading.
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
    const sf_count_t maxFrames = static_cast<sf_count_t>(kKovHostMaxWavSeconds * info.samplerate);
    // A file longer than the limit is cut to its first part, not refused.
    const sf_count_t frames = std::min<sf_count_t>(info.frames, maxFrames);
    std::vector<int16_t> raw(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = frames > 0 ? sf_readf_short(file, raw.data(), frames) : 0;
    sf_close(file);
    if (got <= 0) {
        *error = path + ": no audio frames";
        return -1;
    }
    // The read may deliver fewer frames than the file announced; without this the zero-filled rest
    // would pass as audio.
    raw.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    if (info.samplerate == sampleRate && info.channels == channels) {
        *out = std::move(raw);
        return 0;
    }
    if (Convert(raw, info.samplerate, info.channels, sampleRate, channels, out, error) != 0) {
        *error = path + ": " + *error;
        return -1;
    }
    // A very short input can pass through the resampler without yielding a frame, which counts as
    // a failure here.
    if (out->empty()) {
        *error = path + ": too short";
        return -1;
    }
    return 0;
}

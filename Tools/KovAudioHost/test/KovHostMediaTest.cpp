// WAV files, sources, the receiver's decoding by marker and the metrics
// route answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "KovAudioCodec.h"
#include "KovAudioCodecHostControl.h"
#include "KovAudioResample.h"
#include "KovHostMetricsSink.h"
#include "KovHostPacket.h"
#include "KovHostReceiver.h"
#include "KovHostReference.h"
#include "KovHostSource.h"
#include "KovHostWav.h"
#include "KovTestProcess.h"

namespace {

// A path of this test process and test, so that parallel runs never share files.
std::string TempPath(const std::string& name)
{
    // gtest returns null here when no test is running, for example when called from a static
    // initialiser, so "none" stands in for the test name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr ? info->name() : "none";
    // The process id keeps two running processes apart and the test name keeps two tests of one
    // process apart. The same name within one test gives the same path again, so a loop over cases
    // can overwrite its file and remove it once at the end.
    return (std::filesystem::path(::testing::TempDir()) /
            (std::to_string(KovTestProcessId()) + "_" + test + "_" + name))
        .string();
}

// Fills one long stretch from position 0 and a short one from position 1000 and compares the
// overlap. The receiver fixture depends on this property, as it fills its chunks one by one by
// position.
TEST(KovHostSource, ToneIsAFunctionOfThePosition)
{
    auto tone = KovHostSource::Tone(48000, 2, 440.0, 660.0, 0.3);
    std::vector<int16_t> whole(1010 * 2);
    std::vector<int16_t> part(10 * 2);
    tone->Fill(0, 1010, whole.data());
    tone->Fill(1000, 10, part.data());
    // Positions count frames but the buffer counts samples: stereo frame 1000 starts at sample
    // 2000. The last 10 frames of the long stretch, 20 samples or 40 bytes, must equal the short
    // one.
    EXPECT_EQ(0, std::memcmp(whole.data() + 2000, part.data(), part.size() * sizeof(int16_t)));
    EXPECT_NE(whole[2], whole[3]);  // the channels carry different tones
}

// One written file is read back three ways: in its own format, where no sample may change,
// converted to 16 kHz mono, and through a file source.
TEST(KovHostWav, WrittenFileReadsBackExactlyAndConverts)
{
    const std::string path = TempPath("kov_wav_test.wav");
    auto tone = KovHostSource::Tone(48000, 2, 440.0, 660.0, 0.3);
    std::vector<int16_t> pcm(24000 * 2);
    tone->Fill(0, 24000, pcm.data());
    {
        // The writer has a scope of its own, so that its destructor has run before the file is
        // opened for reading below.
        KovHostWavWriter w;
        std::string error;
        ASSERT_EQ(0, w.Open(path, 48000, 2, &error)) << error;
        w.Write(pcm.data(), 24000);
        // The count is in frames: 24000, although 48000 samples were handed over.
        EXPECT_EQ(24000u, w.FramesWritten());
    }
    std::vector<int16_t> back;
    std::string error;
    ASSERT_EQ(0, KovHostReadWav(path, 48000, 2, &back, &error)) << error;
    EXPECT_EQ(pcm, back);
    // The same vector is used again and must hold only the new samples. 24000 frames at 48 kHz are
    // half a second, which makes 8000 mono samples at 16 kHz.
    ASSERT_EQ(0, KovHostReadWav(path, 16000, 1, &back, &error)) << error;
    EXPECT_EQ(8000u, back.size());

    // A file source repeats the file end to end.
    auto file = KovHostSource::File(path, 48000, 2, &error);
    ASSERT_NE(nullptr, file);
    std::vector<int16_t> wrapped(4);
    // Frame 23999 is the last one of the file, so two frames from there cross its end. wrapped[0]
    // and [1] hold the last frame, samples 47998 and 47999 of pcm, and wrapped[2] and [3] hold
    // frame 0 again.
    file->Fill(23999, 2, wrapped.data());
    EXPECT_EQ(pcm[47998], wrapped[0]);
    EXPECT_EQ(pcm[0], wrapped[2]);
    std::filesystem::remove(path);
}

// A missing file and a file with too many channels must both give -1 and a reason in the error
// text.
TEST(KovHostWav, UnreadableInputIsRefused)
{
    std::vector<int16_t> out;
    std::string error;
    EXPECT_EQ(-1, KovHostReadWav(TempPath("kov_no_such_file.wav"), 48000, 2, &out, &error));
    EXPECT_FALSE(error.empty());

    const std::string path = TempPath("kov_wav_3ch.wav");
    {
        KovHostWavWriter w;
        // The writer takes three channels although the reader refuses them, which lets the test
        // build its own bad input.
        ASSERT_EQ(0, w.Open(path, 48000, 3, &error));
        const int16_t frame[3] = {1, 2, 3};
        w.Write(frame, 1);
    }
    // Stereo is asked for here, so the refusal concerns the channels of the file and not those of
    // the request.
    EXPECT_EQ(-1, KovHostReadWav(path, 48000, 2, &out, &error));
    EXPECT_NE(std::string::npos, error.find("mono or stereo"));
    std::filesystem::remove(path);
}

// Every sample format libsndfile reads comes back at full scale: integer
// formats to within their rounding, floats scaled from [-1, 1].
struct FormatCase {
    // Printed with each failed check and in the skip notice, as all cases share one loop.
    const char* name;
    // libsndfile's container type and sample subtype, joined by a bitwise or.
    int format;
    int maxError;  // per sample, against the 16-bit tone
};

// Each case writes the same tone through libsndfile itself and not through KovHostWavWriter, then
// reads it with KovHostReadWav. An error in the reader's scaling therefore cannot be hidden by a
// matching one in the project's writer.
TEST(KovHostWav, EverySampleFormatReadsBackAtFullScale)
{
    // The formats with a limit of 0 can hold a 16-bit sample without loss; a 32-bit float has 24
    // significant bits. An 8-bit step spans 65536 / 256 = 256 values of the 16-bit scale, hence
    // the limit for u8.
    const FormatCase cases[] = {
        {"wav pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},   {"wav pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0},
        {"wav pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0},   {"wav float32", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {"wav float64", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0}, {"wav u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 256},
        {"flac 16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
    };
    auto tone = KovHostSource::Tone(48000, 2, 440.0, 660.0, 0.3);
    std::vector<int16_t> pcm(4800 * 2);
    tone->Fill(0, 4800, pcm.data());
    for (const FormatCase& c : cases) {
        // The format number gives each case its own file. The name has no extension, so the reader
        // has only the contents to tell the format by.
        const std::string path = TempPath(std::string("kov_format_") + std::to_string(c.format));
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = c.format;
        ASSERT_TRUE(sf_format_check(&info)) << c.name;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (f == nullptr && (c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
            // A libsndfile built without an external codec (the Windows cross build has no FLAC)
            // can neither write nor read that format; WAV it always has.
            std::cout << "[ SKIPPED  ] " << c.name << ": " << sf_strerror(nullptr) << "\n";
            continue;
        }
        ASSERT_NE(nullptr, f) << c.name << ": " << sf_strerror(nullptr);
        // Written as floats in [-1, 1), the way float files hold sound.
        std::vector<float> asFloat(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Dividing by a power of two is exact in a float, for example 16384 becomes 0.5. Any
            // rounding here would break the cases that allow no error.
            asFloat[i] = static_cast<float>(pcm[i]) / 32768.0f;
        }
        // The writef functions of libsndfile count frames, so 4800 is right for the 9600 samples.
        ASSERT_EQ(4800, sf_writef_float(f, asFloat.data(), 4800)) << c.name;
        // The file has to be closed before it is read, because closing writes out what is buffered
        // and settles the lengths in the header.
        sf_close(f);
        std::vector<int16_t> back;
        std::string error;
        ASSERT_EQ(0, KovHostReadWav(path, 48000, 2, &back, &error)) << c.name << ": " << error;
        // Checked before the loop below, which indexes both vectors by the size of pcm.
        ASSERT_EQ(pcm.size(), back.size()) << c.name;
        int worst = 0;
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Both operands are promoted to int, so even a difference of 65535 does not overflow.
            worst = std::max(worst, std::abs(pcm[i] - back[i]));
        }
        EXPECT_LE(worst, c.maxError) << c.name;
        std::filesystem::remove(path);
    }
}

// Checks the limits of the float conversion, the facts the reader reports about them, and the
// warning that a file source makes of those facts.
TEST(KovHostWav, FloatsBeyondFullScaleClipAndNanIsSilence)
{
    const std::string path = TempPath("kov_float_clip.wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, f);
    const float samples[6] = {2.0f, -2.0f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
    // libsndfile must not clip on its own: this test checks ours.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    ASSERT_EQ(6, sf_writef_float(f, samples, 6));
    sf_close(f);
    std::vector<int16_t> back;
    std::string error;
    KovHostWavReadFacts facts;
    ASSERT_EQ(0, KovHostReadWav(path, 48000, 1, &back, &error, &facts)) << error;
    // The scale factor is 32768. 1.0 would become 32768, one more than an int16_t holds, and is
    // limited to 32767, while -1.0 fits exactly as -32768. 0.5 gives 16384, and NaN, which has no
    // place on the scale, gives 0.
    const std::vector<int16_t> expected = {32767, -32768, 32767, -32768, 16384, 0};
    EXPECT_EQ(expected, back);
    // Only the two samples beyond [-1, 1] count as clipped; full scale itself is not.
    EXPECT_EQ(2u, facts.clipped);
    // The peak is a magnitude relative to full scale, here from 2.0 and -2.0. The NaN among the
    // samples must not disturb it.
    EXPECT_DOUBLE_EQ(2.0, facts.peak);
    EXPECT_FALSE(facts.cut);
    std::vector<std::string> warnings;
    // The file source reads the same file and reports through the optional warnings list. Clipping
    // is no error: a source is still returned.
    ASSERT_NE(nullptr, KovHostSource::File(path, 48000, 1, &error, &warnings)) << error;
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(path + ": 2 sample(s) above full scale (peak 2.00 times full scale) clipped", warnings[0]);
    std::filesystem::remove(path);
}

// Writes `frames` frames of a 16-bit mono ramp at `rate` to path.
void WriteMono16(const std::string& path, int rate, sf_count_t frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal gtest assertion returns from the function it stands in, so it can be used only where
    // the return type is void.
    ASSERT_NE(nullptr, f) << sf_strerror(nullptr);
    std::vector<int16_t> block(8000);
    for (size_t i = 0; i < block.size(); ++i) {
        // The ramp climbs from -10000 to 9900 in steps of 100 and restarts every 200 samples. The
        // block holds 40 whole ramps, so blocks written one after another join without a break,
        // and no sample comes near full scale.
        block[i] = static_cast<int16_t>((i % 200) * 100 - 10000);
    }
    for (sf_count_t done = 0; done < frames;) {
        // The last block may be shorter. The 4,800,001 frames of the longest file are 600 blocks
        // of 8000 and then a single frame.
        const sf_count_t n = std::min<sf_count_t>(static_cast<sf_count_t>(block.size()), frames - done);
        ASSERT_EQ(n, sf_writef_short(f, block.data(), n));
        done += n;
    }
    sf_close(f);
}

// Tests both sides of the limit: a file of exactly that length passes unmarked, and one frame more
// sets the cut flag. Being cut is a warning and not a failure, so the read returns 0 in both
// cases.
TEST(KovHostWav, AFileLongerThanTheLimitIsCutWithAWarning)
{
    const std::string path = TempPath("kov_long.wav");
    const int rate = 8000;
    // The limit in frames of this file: 600 s at 8000 Hz are 4,800,000.
    const sf_count_t limit = static_cast<sf_count_t>(kKovHostMaxWavSeconds * rate);
    struct {
        sf_count_t frames;
        bool cut;
    } const cases[] = {{limit, false}, {limit + 1, true}};
    for (const auto& c : cases) {
        WriteMono16(path, rate, c.frames);
        std::vector<int16_t> back;
        std::string error;
        KovHostWavReadFacts facts;
        ASSERT_EQ(0, KovHostReadWav(path, rate, 1, &back, &error, &facts)) << error;
        // Both cases end with the same length, so the size alone does not tell a cut file from one
        // that just fits. Only facts.cut does.
        EXPECT_EQ(static_cast<size_t>(limit), back.size()) << c.frames;
        EXPECT_EQ(c.cut, facts.cut) << c.frames;
        EXPECT_EQ(0u, facts.clipped) << c.frames;
        std::vector<std::string> warnings;
        ASSERT_NE(nullptr, KovHostSource::File(path, rate, 1, &error, &warnings)) << error;
        // The ramp stays below full scale, so no clipping warning can add to the count.
        ASSERT_EQ(c.cut ? 1u : 0u, warnings.size()) << c.frames;
        if (c.cut) {
            EXPECT_EQ(path + ": longer than 600 s; only the first 600 s are played", warnings[0]);
        }
    }
    std::filesystem::remove(path);
}

// The rates --help names, 8 to 384 kHz, convert to the stream's 48 kHz
// stereo; a rate outside them is refused with the range.
TEST(KovHostWav, SampleRatesFrom8To384kHzAreTakenAndNoOthers)
{
    const std::string path = TempPath("kov_rate.wav");
    struct {
        int rate;
        bool taken;
    } const cases[] = {{8000, true}, {44100, true}, {384000, true}, {7999, false}, {384001, false}};
    // The first and last accepted rates are each paired with the rate one step outside, 7999 and
    // 384001, so that a limit moved by one is noticed.
    for (const auto& c : cases) {
        WriteMono16(path, c.rate, c.rate / 2);  // 0.5 s
        std::vector<int16_t> back;
        std::string error;
        // The target is 48 kHz stereo for each file, so the accepted ones go through both a rate
        // change and a change from one channel to two.
        const int rc = KovHostReadWav(path, 48000, 2, &back, &error);
        if (!c.taken) {
            EXPECT_EQ(-1, rc) << c.rate;
            EXPECT_NE(std::string::npos, error.find("outside 8000..384000")) << c.rate << ": " << error;
            continue;
        }
        ASSERT_EQ(0, rc) << c.rate << ": " << error;
        // Half a second at 48 kHz stereo, give or take the resampler's 20 ms steps.
        EXPECT_NEAR(48000.0, static_cast<double>(back.size()), 2.0 * 960) << c.rate;
    }
    std::filesystem::remove(path);
}

// A route and the answers a new sink must give on it, in the order of the queries.
struct RouteCase {
    KovHostMetricsRoute route;
    unsigned char answers[4];  // enable (= avl) of four queries in a row
};

// Sends the same message buffer to a sink four times and looks at the raw bytes after each answer.
TEST(KovHostMetricsSink, AnswersThePerRouteBytesInPlace)
{
    const RouteCase cases[] = {
        {KovHostMetricsRoute::Off, {0, 0, 0, 0}},
        {KovHostMetricsRoute::On, {1, 1, 1, 1}},
        {KovHostMetricsRoute::Alternate, {0, 1, 0, 1}},
    };
    for (const RouteCase& c : cases) {
        KovHostReceiverSettings unused;
        // The sink takes receiver settings when it is built, but no audio packet is sent in this
        // test.
        unused.wavPrefix = TempPath("kov_metrics_unused");
        KovHostMetricsSink sink(c.route, unused);
        // All bytes start at zero, so a 1 found later was put there by the sink.
        std::vector<unsigned char> buf(kKovMsgBufSize, 0);
        // The message is laid over the byte buffer, which lets the checks below address the answer
        // by its byte offset.
        auto* msg = reinterpret_cast<ModuleMsg*>(buf.data());
        KovHostFillMsgHeader(msg, kKovModuleAudioServer, kKovModuleRtsa, kKovMsgRtsaQuery, 2);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(0, sink.AnswerQuery(msg));
            // The message is not cleared between queries. On the alternating route the third
            // answer must therefore write a 0 over the 1 left by the second. Byte 26, just behind
            // the two answer bytes, must stay 0.
            EXPECT_EQ(c.answers[i], buf[24]) << KovHostMetricsRouteName(c.route) << " " << i;
            EXPECT_EQ(c.answers[i], buf[25]);
            EXPECT_EQ(0, buf[26]);
        }
        EXPECT_EQ(4u, sink.Queries());
        sink.Reset();
        sink.AnswerQuery(msg);
        EXPECT_EQ(c.answers[0], buf[24]) << "the alternation restarts at a connect";
    }
}

// Builds one audio packet: header with marker, then codec output of pcm.
std::vector<unsigned char> Packet(uint16_t marker, AudioEncoder* enc, const std::vector<int16_t>& pcm)
{
    // Sized for the largest codec output at first, since the real length is known only after
    // encoding.
    std::vector<unsigned char> p(kKovPacketHeaderSize + kKovPacketMaxCodecBytes);
    KovHostWritePacketHeader(p.data(), marker);
    int outLen = 0;
    const int inLen = static_cast<int>(pcm.size() * 2);
    // Encode returns the number of input bytes it took, which must be all of them. The length of
    // its output comes back through outLen.
    EXPECT_EQ(inLen, enc->Encode(reinterpret_cast<const char*>(pcm.data()), inLen,
                                 reinterpret_cast<char*>(p.data() + kKovPacketHeaderSize),
                                 static_cast<int>(kKovPacketMaxCodecBytes), &outLen));
    // Cut to the real length, because callers pass the vector's size on as the packet size.
    p.resize(kKovPacketHeaderSize + static_cast<size_t>(outLen));
    return p;
}

// Drives a receiver with packets from real encoders. The receiver gets the same tone source that
// the packets are made from, so it can work out what each numbered chunk should have contained.
class KovHostReceiverTest : public ::testing::Test {
protected:
    // Feeds `packets` chunks of the tone as the plug-in would: chunk n as an
    // A1 A1 packet, or (every `rsEvery`-th) converted to 16 kHz mono as A2 A1.
    // Packet damageAt arrives with a byte inverted; packet dropAt is lost on
    // the way, so that every later packet is taken for the chunk before it.
    void Feed(int codec, int packets, int rsEvery, int damageAt = -1, int dropAt = -1)
    {
        const KovHostAudioFormat play{codec, 1, 2, 48000, 960};
        std::string error;
        // The receiver must know the play format before the first packet. Without it a packet is
        // counted as a header error, as the test of broken packets shows.
        ASSERT_EQ(0, m_rx.Configure(play, &error)) << error;
        // Each stream has an encoder of its own, because Opus carries state from packet to packet
        // and the two streams carry different chunks.
        AudioEncoder* enc = KovAudioCodecFactory::CreateEncoder(codec);
        AudioEncoder* rsEnc = KovAudioCodecFactory::CreateEncoder(codec);
        ASSERT_EQ(0, enc->Init(1, 2, 48000, 960));
        ASSERT_EQ(0, rsEnc->Init(1, 1, 16000, 320));
        // From two channels at 48 kHz to one at 16 kHz: the 960 stereo frames of a chunk become
        // 320 mono samples, both 20 ms.
        const ResampleParam p{2, 48000, 1, 16000};
        void* rs = nullptr;
        ASSERT_EQ(0, KovAudioResampleInit(&p, &rs));
        std::vector<int16_t> chunk(1920);
        std::vector<int16_t> mono(320);
        for (int n = 0; n < packets; ++n) {
            m_tone->Fill(static_cast<uint64_t>(n) * 960, 960, chunk.data());
            // With rsEvery 3 this takes n = 2, 5, 8 and so on. A value of 0 sends every chunk down
            // the play route, and the first test keeps the remainder from dividing by zero.
            if (rsEvery > 0 && n % rsEvery == rsEvery - 1) {
                // Lengths are in bytes here: 640 for the 320 mono samples and 3840 for the 1920
                // samples of the chunk.
                int len = 640;
                ASSERT_EQ(0, KovAudioResampleConvert(rs, reinterpret_cast<const char*>(chunk.data()), 3840,
                                                     reinterpret_cast<char*>(mono.data()), &len));
                const auto pkt = Packet(kKovMarkerRs16k, rsEnc, mono);
                m_rx.OnPacket(static_cast<uint64_t>(n), pkt.data(), static_cast<uint32_t>(pkt.size()));
            } else {
                auto pkt = Packet(kKovMarkerPlay, enc, chunk);
                if (n == damageAt) {
                    // Inverts the byte in the middle of the codec data and leaves the header
                    // alone, so that the packet is still recognised by its marker and reaches the
                    // comparison.
                    pkt[kKovPacketHeaderSize + (pkt.size() - kKovPacketHeaderSize) / 2] ^= 0xff;
                }
                // The lost packet has been encoded all the same. The encoder's state moves on as
                // it would at a sender that knows nothing of the loss.
                if (n != dropAt) {
                    // The receiver sees only a running number. With dropAt 50, chunk 51 arrives as
                    // number 50, chunk 52 as 51, and so on.
                    const int arrived = dropAt >= 0 && n > dropAt ? n - 1 : n;
                    m_rx.OnPacket(static_cast<uint64_t>(arrived), pkt.data(), static_cast<uint32_t>(pkt.size()));
                }
            }
        }
        KovAudioResampleClose(rs);
        delete enc;
        delete rsEnc;
    }
    void TearDown() override
    {
        // Closed first, since Windows does not remove a file that is still open. Removing a file
        // that was never made, such as the 16 kHz one when no packet took that route, is not an
        // error.
        m_rx.Close();
        std::filesystem::remove(m_prefix + ".wav");
        std::filesystem::remove(m_prefix + "_16k.wav");
    }

    // Static, because it is called while the fixture's members are still being initialised. The
    // speaker is passed as a plain pointer and stays owned by m_tone.
    static KovHostReceiverSettings Settings(const std::string& prefix, const KovHostSource* speaker)
    {
        KovHostReceiverSettings s;
        s.wavPrefix = prefix;
        s.speaker = speaker;
        s.chunkFrames = 960;
        return s;
    }

    // The order of these three members matters. m_rx is built from the other two, so it must come
    // after them, and being last it is destroyed first, while the tone it points to still exists.
    std::string m_prefix = TempPath("kov_receiver_test");
    std::unique_ptr<KovHostSource> m_tone = KovHostSource::Tone(48000, 2, 440.0, 660.0, 0.3);
    KovHostReceiver m_rx{Settings(m_prefix, m_tone.get())};
};

TEST_F(KovHostReceiverTest, Codec0StreamsAreBitExactPerMarker)
{
    // Every third chunk takes the 16 kHz route; each stream is measured
    // against exactly the chunks it carried.
    Feed(0, 60, 3);
    // Of the 60 chunks, n = 2, 5, ... 59 take the 16 kHz route, which makes 20, and 40 remain for
    // the play stream.
    const auto counts = m_rx.GetCounts();
    EXPECT_EQ(60u, counts.packets);
    EXPECT_EQ(40u, counts.playPackets);
    EXPECT_EQ(20u, counts.rsPackets);
    EXPECT_EQ(0u, counts.decodeErrors);
    const KovHostStreamReport play = m_rx.Play();
    EXPECT_TRUE(play.reference.Matches());
    EXPECT_EQ(40u, play.reference.packets);
    EXPECT_EQ(40u * 960u, play.reference.comparedFrames);
    ASSERT_TRUE(play.snr.valid);
    // Codec 0 is plain PCM, so the decoded sound equals the tone itself and not just the
    // reference.
    EXPECT_TRUE(play.snr.exact);
    EXPECT_EQ(40u * 960u, play.frames);
    const KovHostStreamReport rs = m_rx.Rs16k();
    EXPECT_TRUE(rs.reference.Matches());
    EXPECT_EQ(20u * 320u, rs.reference.comparedFrames);
    ASSERT_TRUE(rs.snr.valid);
    EXPECT_TRUE(rs.snr.exact);
    EXPECT_EQ(16000, rs.sampleRate);
    EXPECT_EQ(1, rs.channels);
    EXPECT_TRUE(std::filesystem::exists(m_prefix + "_16k.wav"));
}

TEST_F(KovHostReceiverTest, OpusStreamsEqualTheirReferenceBitForBit)
{
    // Every fourth chunk on the 16 kHz route: each stream's encoder (and the
    // converter) sees only its own chunks, as the plug-in's do.
    Feed(1, 100, 4);
    for (const KovHostStreamReport& s : {m_rx.Play(), m_rx.Rs16k()}) {
        EXPECT_TRUE(s.reference.Matches()) << s.sampleRate;
        EXPECT_EQ(0u, s.reference.differingFrames);
        EXPECT_GT(s.reference.comparedFrames, 0u);
        // Against the original, the codec's own distortion: information.
        ASSERT_TRUE(s.snr.valid);
        EXPECT_FALSE(s.snr.exact);
        EXPECT_GT(s.snr.lagFrames, 0);  // the encoder's look-ahead
        EXPECT_TRUE(s.sound);
    }
    // Every fourth of 100 chunks went the other way, which leaves 75.
    EXPECT_EQ(75u, m_rx.Play().reference.packets);
    // The lag measured against the tone must be the look-ahead that the reference states for the
    // codec, rate and channel count.
    EXPECT_EQ(KovHostReference::LagFrames(1, 48000, 2), m_rx.Play().snr.lagFrames);
    EXPECT_EQ(KovHostReference::LagFrames(1, 16000, 1), m_rx.Rs16k().snr.lagFrames);
    EXPECT_GE(m_rx.Play().snr.snrDb, 20.0);  // a tone through Opus: about 30 dB
}

TEST_F(KovHostReceiverTest, ADamagedPacketIsTheOneThatDiffers)
{
    // No chunk takes the 16 kHz route, packet 50 is damaged and none is lost.
    Feed(1, 100, 0, 50, -1);
    const KovHostStreamReport play = m_rx.Play();
    EXPECT_FALSE(play.reference.Matches());
    EXPECT_EQ(100u, play.reference.packets);
    // The packets after the damaged one must not be counted as differing, although they pass
    // through the same decoder.
    EXPECT_EQ(1u, play.reference.packetsDiffering);
    EXPECT_EQ(50, play.reference.firstDifferingPacket);
    // Packet 50 begins at frame 48000, and nothing before that may differ.
    EXPECT_GE(play.reference.firstDifferingFrame, 50 * 960);
}

TEST_F(KovHostReceiverTest, ALostPacketShiftsEveryLaterOne)
{
    Feed(1, 100, 0, -1, 50);
    const KovHostStreamReport play = m_rx.Play();
    EXPECT_FALSE(play.reference.Matches());
    EXPECT_EQ(99u, play.reference.packets);
    EXPECT_EQ(50, play.reference.firstDifferingPacket);
    // 49 packets, numbers 50 to 98, are compared with the wrong chunk. The bound leaves room for
    // up to four that happen to come out equal.
    EXPECT_GE(play.reference.packetsDiffering, 45u);
}

TEST_F(KovHostReceiverTest, BrokenPacketsAreCountedNotDecoded)
{
    unsigned char p[16] = {};
    m_rx.OnPacket(0, p, sizeof p);  // no header, not configured either
    std::string error;
    ASSERT_EQ(0, m_rx.Configure(KovHostAudioFormat{0, 1, 2, 48000, 960}, &error));
    KovHostWritePacketHeader(p, kKovMarkerPlay);
    m_rx.OnPacket(1, p, 12);      // too short
    // The header is valid this time, so the packet gets as far as the decoder. A 16-bit stereo
    // frame takes 4 bytes, and 3 do not make one.
    m_rx.OnPacket(2, p, 13 + 3);  // 3 PCM bytes: not whole stereo frames
    m_rx.OnPacket(3, nullptr, 100);
    const auto counts = m_rx.GetCounts();
    EXPECT_EQ(4u, counts.packets);
    // Packets 0, 1 and 3 fail at the header: unconfigured, too short and null. Packet 2 is the one
    // decode error, and all four count as packets.
    EXPECT_EQ(3u, counts.headerErrors);
    EXPECT_EQ(1u, counts.decodeErrors);
    EXPECT_FALSE(m_rx.Play().present);
    // Differs from the format accepted above only in having one channel.
    EXPECT_NE(0, m_rx.Configure(KovHostAudioFormat{0, 1, 1, 48000, 960}, &error));
}

TEST(KovHostReference, EncodesAPacketPerChunkOfTheConvertedStream)
{
    // The plug-in's 16 kHz chain: 20 ms of 48 kHz stereo converted, then encoded.
    KovHostReferenceFormat f;
    f.codec = 1;
    f.inRate = 48000;
    f.inChannels = 2;
    f.rate = 16000;
    f.channels = 1;
    // Counted at the output rate: 320 samples at 16 kHz are the same 20 ms as the 960 input frames
    // passed to Encode.
    f.samplesPerPacket = 320;
    KovHostReference ref;
    ASSERT_EQ(0, ref.Init(f));
    auto tone = KovHostSource::Tone(48000, 2, 440.0, 660.0, 0.3);
    std::vector<int16_t> chunk(1920);
    tone->Fill(0, 960, chunk.data());
    ASSERT_EQ(0, ref.Encode(chunk.data(), 960, kKovHostEncoderComplexity));
    // InputFrames counts what the encoder was given after conversion: 960 frames at 48 kHz become
    // 320 at 16 kHz.
    EXPECT_EQ(320u, ref.InputFrames());
    EXPECT_GT(ref.PacketBytes(), 0u);
    ASSERT_EQ(0, ref.Decode());
    EXPECT_EQ(320u, ref.DecodedFrames());
    for (const int complexity : {-2, 11}) {
        EXPECT_EQ(-1, ref.Encode(chunk.data(), 960, complexity)) << complexity;
        // A refused call must also clear the packet of the call before, or its old bytes could be
        // taken for the new chunk's.
        EXPECT_EQ(0u, ref.PacketBytes());
    }
    EXPECT_EQ(0, KovHostReference::LagFrames(0, 48000, 2));    // PCM has no look-ahead
    EXPECT_EQ(120, KovHostReference::LagFrames(1, 48000, 2));  // 2.5 ms
    KovHostReference bad;
    // Opus does not work at 44.1 kHz, so Init must refuse it. After that the object stays unready
    // and Encode fails cleanly.
    f.rate = 44100;
    EXPECT_EQ(-1, bad.Init(f));
    EXPECT_FALSE(bad.Ready());
    EXPECT_EQ(-1, bad.Encode(chunk.data(), 960, kKovHostEncoderComplexity));
}

// An encoder of the codec library whose complexity the load controller moves
// between packets, as the plug-in's does under overload: the reference, told
// each packet's complexity, makes the same bytes, and it alone is not moved.
TEST(KovHostReference, FollowsAComplexityThatMovesBetweenPackets)
{
    KovHostReferenceFormat f;
    f.codec = 1;
    f.inRate = f.rate = 48000;
    f.inChannels = f.channels = 2;
    f.samplesPerPacket = 960;
    KovHostReference ref;
    ASSERT_EQ(0, ref.Init(f));
    std::unique_ptr<AudioEncoder> plugin(KovAudioCodecFactory::CreateEncoder(1));
    ASSERT_NE(nullptr, plugin);
    ASSERT_EQ(0, plugin->Init(1, 2, 48000, 960));
    ASSERT_EQ(0, KovAudioCodecSetAdaptive(1, 0, 5));
    auto speech = KovHostSource::Tone(48000, 2, 310.0, 1250.0, 0.4);
    std::vector<int16_t> chunk(1920);
    std::vector<char> packet(4000);
    std::vector<int> seen;
    for (int n = 0; n < 30; ++n) {
        if (n == 10 || n == 20) {
            // Overload, then room: the process's encoders step down, then back up.
            const int start = KovAudioCodecComplexityInUse();
            // Stops at the first change of complexity. The limit of 100 decisions lets the test
            // end with a failed check if the controller never moves.
            for (int i = 0; i < 100 && KovAudioCodecComplexityInUse() == start; ++i) {
                KovAudioCodecDecideOnLoad(n == 10 ? 1000.0 : 0.0);
            }
        }
        speech->Fill(static_cast<uint64_t>(n) * 960, 960, chunk.data());
        int outLen = 0;
        ASSERT_EQ(3840, plugin->Encode(reinterpret_cast<const char*>(chunk.data()), 3840, packet.data(),
                                       static_cast<int>(packet.size()), &outLen));
        // Read straight after the plug-in encoder's call, before ref.Encode uses the codec on this
        // thread again.
        const int complexity = KovAudioCodecThreadLastComplexity();
        seen.push_back(complexity);
        ASSERT_EQ(0, ref.Encode(chunk.data(), 960, complexity));
        // Fatal on a mismatch, because memcmp below reads this many bytes from both packets.
        ASSERT_EQ(static_cast<size_t>(outLen), ref.PacketBytes()) << "packet " << n;
        EXPECT_EQ(0, std::memcmp(packet.data(), ref.Packet(), ref.PacketBytes())) << "packet " << n;
    }
    KovAudioCodecSetAdaptive(1, 0, 5);
    EXPECT_EQ(5, seen[0]);
    // The first decision comes before packet 10 is encoded, so packets 10 to 19 carry the low
    // complexity. The second comes before packet 20, which is back at 5.
    EXPECT_EQ(0, seen[10]);
    EXPECT_EQ(0, seen[19]);
    EXPECT_EQ(5, seen[20]);
}

}  // namespace

// Ogg Opus files: what the writer writes the reader reads back packet for
// packet, and what the microphone path cannot take is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KovAudioCodec.h"
#include "KovHostOggOpusWriter.h"
#include "KovHostOpusPackets.h"
#include "KovHostReference.h"
#include "KovTestProcess.h"

namespace {

// The process id is part of the name, so two runs at the same time do not write to one file.
std::string TempPath(const char* name)
{
    return (std::filesystem::path(::testing::TempDir()) / (name + std::to_string(KovTestProcessId()) + ".opus"))
        .string();
}

// n packets of 20 ms of a tone, 48 kHz, `channels` channels.
std::vector<std::vector<unsigned char>> TonePackets(int channels, int n)
{
    // Codec 1 is Opus. One encoder makes all the packets of a call, so they form one continuous
    // stream.
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(1));
    EXPECT_EQ(0, enc->Init(1, channels, 48000, 960));
    std::vector<int16_t> pcm(960 * static_cast<size_t>(channels));
    std::vector<std::vector<unsigned char>> out;
    for (int p = 0; p < n; ++p) {
        for (size_t i = 0; i < 960; ++i) {
            // Time runs on across packets: sample 0 of packet 1 is at 960 / 48000 = 0.02 s. The
            // tone has no jump at a packet boundary.
            const double t = static_cast<double>(p * 960 + static_cast<int>(i)) / 48000.0;
            for (int c = 0; c < channels; ++c) {
                // Channel 0 gets 440 Hz and channel 1 gets 880 Hz. The amplitude of 8000 stays
                // well inside 16 bits.
                pcm[i * channels + c] = static_cast<int16_t>(8000.0 * std::sin(2 * 3.14159265 * 440.0 * (c + 1) * t));
            }
        }
        std::vector<unsigned char> packet(4000);
        int len = 0;
        // The return value is the input taken, in bytes: 3840 for a stereo packet. The packet's
        // own length comes back in len.
        EXPECT_EQ(static_cast<int>(pcm.size() * 2),
                  enc->Encode(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size() * 2),
                              reinterpret_cast<char*>(packet.data()), 4000, &len));
        packet.resize(static_cast<size_t>(len));
        out.push_back(packet);
    }
    return out;
}

// The microphone format the files are checked against: Opus, two channels, 48 kHz and 960 frames,
// or 20 ms, per packet.
const KovHostAudioFormat kRecord{1, 1, 2, 48000, 960};

// Compares the packets byte for byte and does not decode them, along with the channel count and
// the pre-skip from the header.
TEST(KovHostOggOpus, WhatIsWrittenReadsBackPacketForPacket)
{
    const std::string path = TempPath("kov_ogg_roundtrip");
    const auto packets = TonePackets(2, 120);  // more than one page
    const int lag = KovHostReference::LagFrames(1, 48000, 2);
    {
        KovHostOggOpusWriter w;
        ASSERT_EQ(0, w.Open(path, 2, lag)) << w.Error();
        for (const auto& p : packets) {
            w.WritePacket(p.data(), p.size());
        }
        EXPECT_EQ(120u, w.Packets());
        // Ogg gathers packets into pages, so the last ones may not be written until Close, and a
        // failure there has to be seen before the file is read.
        ASSERT_EQ(0, w.Close()) << w.Error();
    }
    std::string error;
    const auto read = KovHostOpusPackets::Read(path, kRecord, &error);
    ASSERT_NE(nullptr, read) << error;
    EXPECT_EQ(2, read->Channels());
    EXPECT_EQ(lag, read->PreSkip());
    ASSERT_EQ(packets.size(), read->Count());
    for (size_t i = 0; i < packets.size(); ++i) {
        // Fatal on a mismatch, so that memcmp does not read past the shorter packet.
        ASSERT_EQ(packets[i].size(), read->Bytes(i)) << i;
        EXPECT_EQ(0, std::memcmp(packets[i].data(), read->Data(i), packets[i].size())) << i;
    }
    std::filesystem::remove(path);
}

// Each case writes a well-formed file that fails to fit the record format in one respect, and
// checks that the reason names that respect.
TEST(KovHostOggOpus, WhatTheMicrophonePathCannotTakeIsRefused)
{
    const std::string path = TempPath("kov_ogg_refused");
    struct Case {
        const char* name;
        int channels;
        int packets;
        KovHostAudioFormat record;
        const char* reasonPart;
    };
    // The file's packets last 20 ms throughout. A record format of 480 frames at 48 kHz asks for
    // 10 ms, so the third case fails on the duration.
    const Case cases[] = {
        {"mono file", 1, 5, kRecord, "1 channel(s); the microphone takes 2"},
        {"headers only", 2, 0, kRecord, "no audio packets"},
        {"10 ms record packets", 2, 5, KovHostAudioFormat{1, 1, 2, 48000, 480}, "lasts 20.0 ms"},
        {"PCM microphone", 2, 5, KovHostAudioFormat{0, 1, 2, 48000, 960}, "the microphone's codec is not Opus"},
    };
    for (const Case& c : cases) {
        {
            KovHostOggOpusWriter w;
            ASSERT_EQ(0, w.Open(path, c.channels, 120));
            // With a packet count of 0 the loop body never runs, and Close leaves a file with
            // headers but no sound.
            for (const auto& p : TonePackets(c.channels, c.packets)) {
                w.WritePacket(p.data(), p.size());
            }
            ASSERT_EQ(0, w.Close());
        }
        std::string error;
        EXPECT_EQ(nullptr, KovHostOpusPackets::Read(path, c.record, &error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.reasonPart)) << c.name << ": " << error;
    }
    std::filesystem::remove(path);
}

TEST(KovHostOggOpus, AnUnwritableFileIsReported)
{
    KovHostOggOpusWriter w;
    // The folder does not exist, so Open fails. The error text must begin its reason with the
    // path, to tell the user which file was meant.
    EXPECT_EQ(-1, w.Open("/nonexistent-folder/x.opus", 2, 120));
    EXPECT_NE(std::string::npos, w.Error().find("/nonexistent-folder/x.opus: ")) << w.Error();
    EXPECT_FALSE(w.IsOpen());
    const unsigned char junk[3] = {1, 2, 3};
    w.WritePacket(junk, sizeof junk);  // nothing happens on a writer that is not open
    EXPECT_EQ(0u, w.Packets());
}

}  // namespace

// The built-in tones survive the Opus round trip of the play and record
// formats for every session up to the maximum count.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "KovAudioCodec.h"
#include "KovHostAnalysis.h"
#include "KovHostOptions.h"
#include "KovHostSource.h"
#include "KovHostTones.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = 960;  // 20 ms
constexpr int kPackets = 14;
// The encoder's start-up is left out, as a run of seconds dilutes it.
constexpr int kSkipPackets = 4;
// What the tones keep through Opus, so that the demo sounds clean.
constexpr double kRequiredDb = 26.0;

// SNR of one tone pair after 300 ms through a fresh Opus encoder and decoder.
double RoundTripSnr(const KovHostTonePair& tones)
{
    std::unique_ptr<AudioEncoder> enc(KovAudioCodecFactory::CreateEncoder(1));
    std::unique_ptr<AudioDecoder> dec(KovAudioCodecFactory::CreateDecoder(1));
    if (!enc || !dec || enc->Init(1, kChannels, kRate, kFrameSamples) != 0 || dec->Init(1, kChannels, kRate) != 0) {
        return -1000.0;
    }
    auto source = KovHostSource::Tone(kRate, kChannels, tones.leftHz, tones.rightHz, kKovHostTonePeak);
    std::vector<int16_t> sent(static_cast<size_t>(kPackets) * kFrameSamples * kChannels);
    std::vector<int16_t> heard;
    std::vector<char> packet(4000);
    std::vector<int16_t> pcm(static_cast<size_t>(kFrameSamples) * kChannels * 6);
    for (int n = 0; n < kPackets; ++n) {
        int16_t* chunk = sent.data() + static_cast<size_t>(n) * kFrameSamples * kChannels;
        source->Fill(static_cast<uint64_t>(n) * kFrameSamples, kFrameSamples, chunk);
        int outLen = 0;
        const int inLen = kFrameSamples * kChannels * 2;
        if (enc->Encode(reinterpret_cast<const char*>(chunk), inLen, packet.data(), static_cast<int>(packet.size()),
                        &outLen) != inLen) {
            return -1000.0;
        }
        unsigned got = 0;
        if (dec->Decode(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<unsigned>(outLen),
                        reinterpret_cast<char*>(pcm.data()), static_cast<unsigned>(pcm.size() * 2), &got) < 0) {
            return -1000.0;
        }
        heard.insert(heard.end(), pcm.begin(), pcm.begin() + got / 2);
    }
    const size_t skip = static_cast<size_t>(kSkipPackets) * kFrameSamples * kChannels;
    if (heard.size() <= skip) {
        return -1000.0;
    }
    // The decoded signal lags by the encoder's look-ahead (2.5 ms, 120 frames).
    const KovHostSnrResult r =
        KovHostMeasureSnr(sent.data() + skip, (sent.size() - skip) / kChannels, heard.data() + skip,
                          (heard.size() - skip) / kChannels, kChannels, 160, kFrameSamples);
    return r.valid ? (r.exact ? 1000.0 : r.snrDb) : -1000.0;
}

TEST(KovHostTones, EverySessionsTonesPassTheOpusRoundTrip)
{
    double worst = 1000.0;
    int worstSession = 0;
    for (int i = 0; i < kKovHostMaxSessions; ++i) {
        for (const KovHostTonePair& pair : {KovHostSpeakerTones(i), KovHostMicTones(i)}) {
            const double snr = RoundTripSnr(pair);
            EXPECT_GE(snr, kRequiredDb) << "session " << i + 1 << " tones " << pair.leftHz << "/" << pair.rightHz;
            if (snr < worst) {
                worst = snr;
                worstSession = i + 1;
            }
        }
    }
    std::printf("worst round trip: %.1f dB (session %d)\n", worst, worstSession);
}

TEST(KovHostTones, SessionsDifferAndSpeakerDiffersFromMicrophone)
{
    std::set<double> speakers;
    for (int i = 0; i < 100; ++i) {
        const KovHostTonePair s = KovHostSpeakerTones(i);
        const KovHostTonePair m = KovHostMicTones(i);
        EXPECT_TRUE(speakers.insert(s.leftHz).second) << "session " << i + 1;
        EXPECT_NE(s.leftHz, m.leftHz);
        EXPECT_DOUBLE_EQ(s.leftHz * 1.5, s.rightHz);
        EXPECT_GE(s.leftHz, 400.0);
        EXPECT_LE(s.rightHz, 1200.0);
    }
}

}  // namespace

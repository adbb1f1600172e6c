// The built-in test signals: each session's speaker and microphone tone pair.
// Every session gets tones of its own (so that crossed streams would show)
// inside a band where the Opus round trip keeps above 26 dB of SNR for any
// session count up to the maximum, so that the demo's sound stays clean (the
// verdict itself compares with the simulator's reference, not the SNR).
#ifndef KOV_HOST_TONES_H
#define KOV_HOST_TONES_H

struct KovHostTonePair {
    double leftHz = 0.0;   // channel 0 (the only one in mono)
    double rightHz = 0.0;  // channel 1
};

// Peak amplitude of the built-in tones, as a fraction of full scale.
constexpr double kKovHostTonePeak = 0.3;

// Session index i (0 for session 1). Pure functions.
KovHostTonePair KovHostSpeakerTones(int index);
KovHostTonePair KovHostMicTones(int index);

// A line for the report: how the tones are chosen.
const char* KovHostSpeakerTonesText();
const char* KovHostMicTonesText();

#endif  // KOV_HOST_TONES_H

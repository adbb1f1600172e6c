// The plug-in's side of the audio packet (KovAudioWire.h): the PCM of the
// metrics route, which packets with the marker kKovPacketMarkerRs carry.
#ifndef KOV_AUDIO_SERVER_PACKET_H
#define KOV_AUDIO_SERVER_PACKET_H

#include "KovAudioWire.h"

// The metrics route's PCM: 16 kHz mono, at most kKovRsBufSize bytes per packet
// after conversion.
constexpr int kKovRsSampleRate = 16000;
constexpr int kKovRsChannels = 1;
constexpr unsigned kKovRsBufSize = 3840;

#endif  // KOV_AUDIO_SERVER_PACKET_H

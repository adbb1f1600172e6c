#ifndef KOV_AUDIO_SERVER_CODEC_QUERY_H
#define KOV_AUDIO_SERVER_CODEC_QUERY_H

// The complexity the codec library's Opus encoders use from their next packet
// on, or -1 when the codec library does not tell it. The query is looked up by
// name at run time, never imported: the plug-in loads against a codec library
// that has only the codec interface. Any thread; the lookup happens once.
int KovAudioSvrCodecComplexityInUse();

#endif  // KOV_AUDIO_SERVER_CODEC_QUERY_H

// Codec library, host side: the load-adaptive complexity of the Opus
// encoders. The plug-in imports none of these; hosts, tools and tests call
// them, and the plug-in looks up KovAudioCodecComplexityInUse by name at run
// time for its telemetry (-1 there where a codec library lacks it).
// Threads: every call may be made from any thread at any time.
#ifndef KOV_AUDIO_CODEC_HOST_CONTROL_H
#define KOV_AUDIO_CODEC_HOST_CONTROL_H

#include "KovAudioCodec.h"
#include "KovExport.h"

extern "C" {
// Turns the controller on (enabled != 0) or off and sets its two levels,
// 0 <= minComplexity <= maxComplexity <= 10: it steps between the two, never
// to a complexity between them. The level starts again
// at maxComplexity, which every encoder takes at its next packet; while off
// it stays there. The defaults come from the environment at first use:
// KOV_CODEC_ADAPTIVE (0 off, anything else on; default on),
// KOV_CODEC_COMPLEXITY_MIN (default 0) and KOV_CODEC_COMPLEXITY_MAX
// (default 5); an unreadable or out-of-range value keeps the default.
// 0 on success, -2 (nothing changed) for bounds out of range or crossed.
KOV_AUDIOCODEC_API int KovAudioCodecSetAdaptive(int enabled, int minComplexity, int maxComplexity);
// Milliseconds between two decisions (10 to 60000, default 500); -2 otherwise.
KOV_AUDIOCODEC_API int KovAudioCodecSetDecisionPeriod(int milliseconds);
// Tests: one decision as if the last window had measured `load` (the
// encoders' busy time over the window's wall time times the cores they may
// run on); returns the level after it. The measured window is left as it is.
KOV_AUDIOCODEC_API int KovAudioCodecDecideOnLoad(double load);
// The complexity (0 to 10) the Opus encoders of this process use from their
// next packet on; it moves with the process's load. Lock-free.
KOV_AUDIOCODEC_API int KovAudioCodecComplexityInUse(void);
// The complexity `encoder` used for its last packet; -1 before its first
// packet, for a null encoder and for one that is not Opus. The encoder may be
// encoding on another thread meanwhile.
KOV_AUDIOCODEC_API int KovAudioCodecEncoderComplexity(const AudioEncoder* encoder);
// Fixes the complexity of `encoder` from its next packet on (0 to 10), out of
// the controller's reach, or hands it back to the controller (-1). A pinned
// encoder's encodes do not count in the load the controller measures. A
// tool's reference encoder pins each packet to the complexity the plug-in's
// packet was made at. 0; -1 for a null encoder or one that is not Opus; -2 for a
// complexity out of range (nothing changed).
KOV_AUDIOCODEC_API int KovAudioCodecPinEncoderComplexity(AudioEncoder* encoder, int complexity);
// The complexity of the last packet an Opus encoder made on the calling
// thread, -1 when it made none. A host's transport hook, called on the
// thread that encoded the message it is handed, reads the packet's own.
KOV_AUDIOCODEC_API int KovAudioCodecThreadLastComplexity(void);
}

#endif  // KOV_AUDIO_CODEC_HOST_CONTROL_H

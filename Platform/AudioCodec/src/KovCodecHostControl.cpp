// Host-side query of one encoder's complexity.
#include "KovAudioCodecHostControl.h"
#include "KovOpusEncoder.h"

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecEncoderComplexity(const AudioEncoder* encoder)
{
    const auto* opus = dynamic_cast<const KovOpusEncoder*>(encoder);
    return opus != nullptr ? opus->LastComplexity() : -1;
}

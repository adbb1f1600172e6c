// Host-side queries and pins of the encoders' complexity.
#include "KovAudioCodecHostControl.h"
#include "KovOpusEncoder.h"

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecEncoderComplexity(const AudioEncoder* encoder)
{
    // The cast yields null for a null pointer and for an encoder of another type alike, so both
    // give -1.
    const auto* opus = dynamic_cast<const KovOpusEncoder*>(encoder);
    return opus != nullptr ? opus->LastComplexity() : -1;
}

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecPinEncoderComplexity(AudioEncoder* encoder, int complexity)
{
    auto* opus = dynamic_cast<KovOpusEncoder*>(encoder);
    if (opus == nullptr) {
        return -1;
    }
    // Pin also accepts -1 besides 0 to 10. The encoder is tested first, so a wrong encoder type
    // reports -1 even with a bad complexity.
    if (complexity < -1 || complexity > 10) {
        return -2;
    }
    opus->Pin(complexity);
    return 0;
}

extern "C" KOV_AUDIOCODEC_API int KovAudioCodecThreadLastComplexity(void)
{
    return KovOpusEncoder::ThreadLastComplexity();
}

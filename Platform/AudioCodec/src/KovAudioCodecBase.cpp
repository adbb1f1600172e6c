// Out-of-line destructors: they anchor the vtables and type information of
// the two interfaces in this library.
#include "KovAudioCodec.h"

AudioEncoder::~AudioEncoder() = default;

AudioDecoder::~AudioDecoder() = default;

#include "KovAudioServerThreadName.h"

// No portable way to name a thread here: the workers stay unnamed.
void KovAudioSvrSetCurrentThreadName(const char* /*name*/) {}

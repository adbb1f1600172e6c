// Every log call of the plug-in goes to the host logger with the source
// position, the qualified function name and the two fixed strings.
#ifndef KOV_AUDIO_SERVER_LOG_H
#define KOV_AUDIO_SERVER_LOG_H

#include "KovLogger.h"

#define KOV_LOG(function, level, ...) \
    KovLogger::GetInstance().Log(__FILE__, __LINE__, function, " ", "", level, __VA_ARGS__)

#endif  // KOV_AUDIO_SERVER_LOG_H

// The header of every message the plug-in sends: both reserved words 0, sent
// by the audio server module.
#ifndef KOV_AUDIO_SERVER_MSG_HEADER_H
#define KOV_AUDIO_SERVER_MSG_HEADER_H

#include "KovModuleMsg.h"

inline void KovAudioSvrWriteMsgHeader(unsigned char* buf, int32_t target, int32_t type, uint32_t length)
{
    auto* msg = reinterpret_cast<ModuleMsg*>(buf);
    msg->reserved0 = 0;
    msg->sourceModule = kKovModuleAudioServer;
    msg->reserved2 = 0;
    msg->targetModule = target;
    msg->type = type;
    msg->length = length;
}

#endif  // KOV_AUDIO_SERVER_MSG_HEADER_H

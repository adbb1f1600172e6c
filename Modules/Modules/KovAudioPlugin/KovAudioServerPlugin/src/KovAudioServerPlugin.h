// Entry points, the per-session record and the message dispatcher.
#ifndef KOV_AUDIO_SERVER_PLUGIN_H
#define KOV_AUDIO_SERVER_PLUGIN_H

#include <atomic>
#include <cstdint>
#include <map>

#include "KovAudioServerBackend.h"  // the back-end switch, which tests set
#include "KovAudioServerExports.h"
#include "KovAudioServerLogLimit.h"
#include "KovContext.h"

class KovAudioSvrInfo;

// The plug-in's record for one session, hung off KovContext::moduleData.
struct AudioSvrPluginData {
    // Written by load and unload only; read by the connect handler.
    std::atomic<uint8_t> inited;
    // Written by the handlers on the host's thread; polled by both workers once per pass.
    std::atomic<uint8_t> connected;
    std::atomic<uint32_t> sessionEvent;  // 0, 0x81, 0x82 or 0x83
    // Owned; written by load and unload only, before the workers start and after they are joined.
    KovAudioSvrInfo* info;
    // Host thread, one call at a time: the standard-output line of incoming
    // configuration messages, which a client can send without limit.
    KovAudioSvrLogLimit syncCfgLines;
};

typedef int (*KovAudioSvrMsgHandler)(KovContext* ctx, ModuleMsg* msg);

// Built at static initialisation, read-only afterwards: lookups take no lock.
extern const std::map<int32_t, KovAudioSvrMsgHandler> g_msgHandlers;

// The dispatcher stored in KovContext::moduleMsgCallback. Runs on the calling
// host thread; returns the handler's result, or 0 for an unlisted type (its
// length unread). The audio data handler is the one that reads a payload; it
// drops one whose length is above the 25676-byte payload area unread.
int AudioServerMsgCallback(KovContext* ctx, ModuleMsg* msg);

#endif  // KOV_AUDIO_SERVER_PLUGIN_H

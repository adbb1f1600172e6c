// The module message frame: a 24-byte header of six little-endian 32-bit words,
// followed by `length` payload bytes. Every sender owns one 25700-byte buffer.
#ifndef KOV_MODULE_MSG_H
#define KOV_MODULE_MSG_H

#include <cstddef>
#include <cstdint>

struct ModuleMsg {
    int32_t reserved0;     // 0 on every message the plug-in sends
    int32_t sourceModule;  // kKovModuleAudioServer on every message the plug-in sends
    int32_t reserved2;     // 0 on every message the plug-in sends
    int32_t targetModule;  // kKovModuleAudioClient or kKovModuleRtsa
    int32_t type;          // message type; the dispatch key of incoming messages (signed)
    uint32_t length;       // payload bytes, without the terminating zero of a text
};

static_assert(sizeof(ModuleMsg) == 24, "ModuleMsg header is 24 bytes");
static_assert(offsetof(ModuleMsg, reserved0) == 0, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, sourceModule) == 4, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, reserved2) == 8, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, targetModule) == 12, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, type) == 16, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, length) == 20, "ModuleMsg layout");

constexpr uint32_t kKovMsgHeaderSize = 24;
constexpr uint32_t kKovMsgBufSize = 25700;  // header + payload area of every send buffer
constexpr uint32_t kKovMsgPayloadCap = kKovMsgBufSize - kKovMsgHeaderSize;  // 25676

// Module numbers.
constexpr int32_t kKovModuleAudioServer = 0x140A;
constexpr int32_t kKovModuleAudioClient = 0x140B;
constexpr int32_t kKovModuleRtsa = 0x360A;

// Session events (incoming) and the values of AudioSvrPluginData::sessionEvent.
constexpr int32_t kKovMsgClientConnect = 0x81;
constexpr int32_t kKovMsgClientDisconnect = 0x82;
constexpr int32_t kKovMsgClientLogout = 0x83;

// Message types.
constexpr int32_t kKovMsgIgnored1401 = 0x1401;
constexpr int32_t kKovMsgPlayStop = 0x1402;   // out: play stop command; in: ignored
constexpr int32_t kKovMsgPlayStart = 0x1403;  // out: play start command
constexpr int32_t kKovMsgPlayData = 0x1405;   // out: playback audio, ordinary route; in: ignored
constexpr int32_t kKovMsgIgnored1406 = 0x1406;
constexpr int32_t kKovMsgRecordStop = 0x1407;    // out: record stop command; in: ignored
constexpr int32_t kKovMsgRecordStart = 0x1408;   // out: record start command
constexpr int32_t kKovMsgAudioData = 0x140A;     // in: microphone audio packet
constexpr int32_t kKovMsgAudioSyncCfg = 0x140B;  // out: configuration; in: printed
constexpr int32_t kKovMsgRtsaQuery = 0x3603;     // out: metrics route query, answered in place
constexpr int32_t kKovMsgRtsaPlayData = 0x3607;  // out: playback audio, metrics route

inline unsigned char* KovMsgPayload(ModuleMsg* msg)
{
    return reinterpret_cast<unsigned char*>(msg) + kKovMsgHeaderSize;
}

inline const unsigned char* KovMsgPayload(const ModuleMsg* msg)
{
    return reinterpret_cast<const unsigned char*>(msg) + kKovMsgHeaderSize;
}

#endif  // KOV_MODULE_MSG_H

#include "KovFuzzHost.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "DaxWaveMapping.h"
#include "KovAudioServerPlugin.h"
#include "KovLogger.h"
#include "KovXml.h"

namespace {

void DropRecord(const KovLogRecord* /*record*/, void* /*user*/) {}

}  // namespace

KovFuzzHost::KovFuzzHost(int32_t sessionId, uint32_t skipAudioDevice) : ctx()
{
    ctx.sessionId = sessionId;
    ctx.moduleId = 3;
    ctx.skipAudioDevice = skipAudioDevice;
    ctx.hostWriteMsg = &KovFuzzHost::Write;
    ctx.hostUser = this;
}

void KovFuzzHost::Load()
{
    if (KovAudioServerModuleLoad(&ctx) != 0) {
        std::abort();
    }
}

void KovFuzzHost::Unload()
{
    if (KovAudioServerModuleUnload(&ctx) != 0) {
        std::abort();
    }
}

int KovFuzzHost::Deliver(int32_t type, const uint8_t* payload, size_t length)
{
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kKovMsgHeaderSize + length]);
    auto* msg = reinterpret_cast<ModuleMsg*>(buf.get());
    std::memset(msg, 0, kKovMsgHeaderSize);
    msg->type = type;
    msg->length = static_cast<uint32_t>(length);
    if (length > 0) {
        std::memcpy(buf.get() + kKovMsgHeaderSize, payload, length);
    }
    return ctx.moduleMsgCallback(&ctx, msg);
}

void KovFuzzHost::SetRouteAnswer(uint8_t enable, uint8_t avl)
{
    m_enable = enable;
    m_avl = avl;
}

int KovFuzzHost::Write(KovContext* /*ctx*/, ModuleMsg* msg, int /*flags*/, void* user)
{
    auto* self = static_cast<KovFuzzHost*>(user);
    ++self->sends;
    if (msg->length > kKovMsgPayloadCap) {
        std::abort();  // the plug-in never sends more than its buffer holds
    }
    if (msg->type == kKovMsgRtsaQuery) {
        KovMsgPayload(msg)[0] = self->m_enable;
        KovMsgPayload(msg)[1] = self->m_avl;
    }
    return 0;
}

void KovFuzzSilenceLogger()
{
    KovLoggerSetMaxLevel(kKovLogDetail);
    KovLoggerSetSink(&DropRecord, nullptr);
}

void KovFuzzOwnRingNamespace()
{
    std::random_device rd;
    const std::string ns = "kovfuzz" + std::to_string(rd()) + std::to_string(rd());
    DaxWaveSetNamespace(ns.c_str());
}

void KovFuzzPublishPolicy()
{
    KovPolicyPublish(
        "<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable>"
        "<AudioRecordEnable>1</AudioRecordEnable></Policy>");
}

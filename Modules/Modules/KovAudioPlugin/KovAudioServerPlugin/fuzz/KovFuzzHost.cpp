/*
 * Stands in for the host process around the plug-in: it fills a context, loads and unloads the
 * plug-in with it, and passes messages both ways. Deliver builds header and payload in one buffer
 * and calls the plug-in's callback on the caller's thread. What the plug-in sends arrives in
 * Write, which gets back to its object through the user pointer in the context. Load has to come
 * before Deliver, because the constructor sets no message callback.
 */
#include "KovFuzzHost.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "DaxWaveHostControl.h"
#include "KovAudioServerPlugin.h"
#include "KovAudioWire.h"
#include "KovLogger.h"
#include "KovXml.h"

#if defined(__SANITIZE_ADDRESS__)
#define KOV_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOV_FUZZ_ASAN 1
#endif
#endif
#ifndef KOV_FUZZ_ASAN
#define KOV_FUZZ_ASAN 0
#endif
#if KOV_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kBufSize = kKovMsgHeaderSize + KovFuzzHost::kPlacedPayloadMax;

// The reused buffer stays poisoned except for the message the plug-in holds,
// so that for AddressSanitizer the buffer ends where the message does.
void Poison(const unsigned char* p, size_t n)
{
#if KOV_FUZZ_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void Unpoison(const unsigned char* p, size_t n)
{
#if KOV_FUZZ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void DropRecord(const KovLogRecord* /*record*/, void* /*user*/) {}

}  // namespace

// Write casts hostUser back to this object, so it must outlive the plug-in's use of ctx.
KovFuzzHost::KovFuzzHost(int32_t sessionId, uint32_t skipAudioDevice) : ctx()
{
    ctx.sessionId = sessionId;
    ctx.moduleId = 3;
    ctx.skipAudioDevice = skipAudioDevice;
    ctx.hostWriteMsg = &KovFuzzHost::Write;
    ctx.hostUser = this;
}

KovFuzzHost::~KovFuzzHost()
{
    // Lifts the hand-set poison before the allocator gets the memory back; m_buf is null if no
    // payload of placeable size was ever delivered.
    if (m_buf) {
        Unpoison(m_buf.get(), kBufSize);
    }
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
    DaxWaveRemove(ctx.sessionId);
}

int KovFuzzHost::Deliver(int32_t type, const uint8_t* payload, size_t length, uint32_t claimed)
{
    const size_t size = kKovMsgHeaderSize + length;
    std::unique_ptr<unsigned char[]> own;
    unsigned char* at = nullptr;
    const bool placed = length <= kPlacedPayloadMax;
    // 65535 payload bytes still go into the reused buffer; 65536 get an allocation of exactly
    // header plus payload, freed on return.
    if (placed) {
        if (!m_buf) {
            m_buf.reset(new unsigned char[kBufSize]);
            Poison(m_buf.get(), kBufSize);
        }
        at = m_buf.get();
        // Opens only this message: with length 10 and claimed 30000, the eleventh payload byte is
        // still poisoned and reading it is reported.
        Unpoison(at, size);
    } else {
        own.reset(new unsigned char[size]);
        at = own.get();
    }
    KovWireWriteMsgHeader(at, ModuleMsg{0, 0, 0, 0, type, claimed});
    auto* msg = reinterpret_cast<ModuleMsg*>(at);
    // A message without payload may come with a null pointer, which memcpy must not be given.
    if (length > 0) {
        std::memcpy(at + kKovMsgHeaderSize, payload, length);
    }
    const int rc = ctx.moduleMsgCallback(&ctx, msg);
    // The message is valid only during the callback; a pointer kept beyond it hits poison.
    if (placed) {
        Poison(at, size);
    }
    return rc;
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
    // Every message the plug-in sends has a header of its own making and
    // never claims more than its buffer holds.
    ModuleMsg h{};
    if (KovWireParseMsgHeader(reinterpret_cast<const unsigned char*>(msg), kKovMsgBufSize, &h) !=
            KovWireMsgVerdict::kOk ||
        h.reserved0 != 0 || h.reserved2 != 0 || h.sourceModule != kKovModuleAudioServer) {
        std::abort();
    }
    // The answer goes into the sender's own message before Write returns, enable in byte 0 and
    // available in byte 1.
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
    KovPolicyPublish("<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable>"
                     "<AudioRecordEnable>1</AudioRecordEnable></Policy>");
}

// A fake host for in-process tests: one session context whose transport
// records every outgoing message, answers the metrics route query and can be
// told to fail. Thread-safe: the plug-in sends from the host's thread, the
// play thread and the command thread at once.
#ifndef KOV_FAKE_HOST_H
#define KOV_FAKE_HOST_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KovContext.h"

struct KovCapturedMsg {
    ModuleMsg header;                    // as handed to the host
    std::vector<unsigned char> payload;  // the `length` payload bytes
    std::vector<unsigned char> area;     // the whole 25676-byte payload area
    std::string Text() const { return std::string(payload.begin(), payload.end()); }
};

class KovFakeHost {
public:
    explicit KovFakeHost(int32_t sessionId = 7, int32_t moduleId = 3, uint32_t skipAudioDevice = 1);
    KovFakeHost(const KovFakeHost&) = delete;
    KovFakeHost& operator=(const KovFakeHost&) = delete;

    KovContext ctx;

    // The answer to the metrics route query: the call's result and the two bytes.
    void SetRtsaAnswer(uint8_t enable, uint8_t avl, int result = 0);
    // Makes the next `count` sends of `type` return rc (count < 0: every one).
    void FailSends(int32_t type, int rc, int count = -1);
    // Result for successful sends (0 unless set; positive values count as success).
    void SetSuccessResult(int rc);
    // When set, called for every message before it is recorded; its result
    // replaces the answer (for per-message answers such as alternating routes).
    void SetHook(std::function<int(ModuleMsg*)> hook);

    std::vector<KovCapturedMsg> Messages() const;
    std::vector<KovCapturedMsg> MessagesOfType(int32_t type) const;
    size_t CountOfType(int32_t type) const;
    size_t Count() const;
    void Clear();
    // Waits until pred() holds (checked on every message and at least every 10 ms).
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    bool WaitForCount(int32_t type, size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(20));

    // Delivers a message to the plug-in's dispatcher.
    int Deliver(int32_t type, const void* payload = nullptr, uint32_t length = 0);

private:
    static int WriteThunk(KovContext* ctx, ModuleMsg* msg, int flags, void* user);
    int Write(ModuleMsg* msg);

    mutable std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::vector<KovCapturedMsg> m_messages;
    uint8_t m_rtsaEnable = 0;
    uint8_t m_rtsaAvl = 0;
    int m_rtsaResult = 0;
    int m_successResult = 0;
    struct Failure {
        int rc;
        int count;
    };
    std::map<int32_t, Failure> m_failures;
    std::function<int(ModuleMsg*)> m_hook;
};

#endif  // KOV_FAKE_HOST_H

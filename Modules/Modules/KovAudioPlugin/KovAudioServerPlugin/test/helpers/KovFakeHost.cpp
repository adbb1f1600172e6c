/*
 * Plays the host for a plugin under test, in both directions. What the plugin writes arrives
 * through the function pointer in ctx, is recorded, and gets the answer the test has set up;
 * Deliver sends a message the other way, through the callback in ctx. One lock guards the record
 * and the answers, so a test can change or read them while worker threads write.
 */
#include "KovFakeHost.h"

#include <cstring>

KovFakeHost::KovFakeHost(int32_t sessionId, int32_t moduleId, uint32_t skipAudioDevice) : ctx()
{
    ctx.sessionId = sessionId;
    ctx.moduleId = moduleId;
    ctx.skipAudioDevice = skipAudioDevice;
    ctx.hostWriteMsg = &KovFakeHost::WriteThunk;
    // ctx keeps a plain pointer to this object, so the object must stay in place as long as
    // anything can write through ctx.
    ctx.hostUser = this;
}

int KovFakeHost::WriteThunk(KovContext* /*ctx*/, ModuleMsg* msg, int /*flags*/, void* user)
{
    return static_cast<KovFakeHost*>(user)->Write(msg);
}

int KovFakeHost::Write(ModuleMsg* msg)
{
    std::function<int(ModuleMsg*)> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The hook is copied and then called without the lock, so it may block or use the other
        // methods of this class without a deadlock.
        hook = m_hook;
    }
    int hookResult = 0;
    const bool hooked = static_cast<bool>(hook);
    if (hooked) {
        hookResult = hook(msg);
    }

    std::lock_guard<std::mutex> lock(m_lock);
    KovCapturedMsg captured;
    captured.header = *msg;
    const unsigned char* payload = KovMsgPayload(msg);
    const uint32_t n = msg->length <= kKovMsgPayloadCap ? msg->length : kKovMsgPayloadCap;
    captured.payload.assign(payload, payload + n);
    // `area` takes the full payload capacity whatever the length says, so a writer must pass a
    // buffer of that size.
    captured.area.assign(payload, payload + kKovMsgPayloadCap);
    m_messages.push_back(std::move(captured));
    m_changed.notify_all();

    // The record is made first, so refused messages count too. A hook's result then overrides all
    // the answers below.
    if (hooked) {
        return hookResult;
    }
    auto failure = m_failures.find(msg->type);
    if (failure != m_failures.end() && failure->second.count != 0) {
        // A positive count runs down to 0 and then has no effect; a negative one never runs out.
        if (failure->second.count > 0) {
            --failure->second.count;
        }
        return failure->second.rc;
    }
    if (msg->type == kKovMsgRtsaQuery) {
        if (m_rtsaResult == 0) {
            // Written into the caller's own message after the copy was taken, so the record shows
            // the query and not the answer.
            KovMsgPayload(msg)[0] = m_rtsaEnable;
            KovMsgPayload(msg)[1] = m_rtsaAvl;
        }
        return m_rtsaResult;
    }
    return m_successResult;
}

void KovFakeHost::SetRtsaAnswer(uint8_t enable, uint8_t avl, int result)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_rtsaEnable = enable;
    m_rtsaAvl = avl;
    m_rtsaResult = result;
}

void KovFakeHost::FailSends(int32_t type, int rc, int count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures[type] = Failure{rc, count};
}

void KovFakeHost::SetSuccessResult(int rc)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_successResult = rc;
}

void KovFakeHost::SetHook(std::function<int(ModuleMsg*)> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
}

std::vector<KovCapturedMsg> KovFakeHost::Messages() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

std::vector<KovCapturedMsg> KovFakeHost::MessagesOfType(int32_t type) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<KovCapturedMsg> out;
    for (const auto& m : m_messages) {
        if (m.header.type == type) {
            out.push_back(m);
        }
    }
    return out;
}

size_t KovFakeHost::CountOfType(int32_t type) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const auto& m : m_messages) {
        n += m.header.type == type ? 1 : 0;
    }
    return n;
}

size_t KovFakeHost::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages.size();
}

void KovFakeHost::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.clear();
}

bool KovFakeHost::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The predicate runs without the lock, as it may take it itself through CountOfType. The 10 ms
    // limit on each wait lets it notice changes that no message announces, such as a log line.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) {
            return pred();
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

bool KovFakeHost::WaitForCount(int32_t type, size_t n, std::chrono::milliseconds deadline)
{
    return WaitFor([&] { return CountOfType(type) >= n; }, deadline);
}

int KovFakeHost::Deliver(int32_t type, const void* payload, uint32_t length)
{
    // The message lives only for this call, and header fields other than type and length are zero.
    std::vector<unsigned char> buf(kKovMsgHeaderSize + length);
    auto* msg = reinterpret_cast<ModuleMsg*>(buf.data());
    msg->type = type;
    msg->length = length;
    if (length > 0) {
        std::memcpy(buf.data() + kKovMsgHeaderSize, payload, length);
    }
    return ctx.moduleMsgCallback(&ctx, msg);
}

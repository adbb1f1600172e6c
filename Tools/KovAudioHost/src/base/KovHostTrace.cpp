/*
 * Turns module messages into JSON lines, with the payload as lowercase hex at the end. Write sends
 * a line to the file in pieces under m_lock, while Format builds the same text in a caller's
 * buffer and touches no file; both rely on FormatHead and PayloadBytes, so their lines agree.
 * Failed writes do not stop the trace: they add to m_errors, from which Close takes its result.
 */
#include "KovHostTrace.h"

#include <algorithm>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Leaves the line open inside the payload_hex string; the caller appends the digits, the quote and
// the brace. The result is snprintf's count, which exceeds cap when the text was cut.
int FormatHead(char* out, size_t cap, int64_t tUs, int session, bool incoming, const ModuleMsg* msg)
{
    return std::snprintf(out, cap,
                         "{\"t_us\":%lld,\"session\":%d,\"dir\":\"%s\",\"reserved0\":%d,\"sourceModule\":%d,"
                         "\"reserved2\":%d,\"targetModule\":%d,\"type\":%d,\"length\":%u,\"payload_hex\":\"",
                         static_cast<long long>(tUs), session, incoming ? "in" : "out", msg->reserved0,
                         msg->sourceModule, msg->reserved2, msg->targetModule, msg->type, msg->length);
}

// The head prints length as it stands, but the hex loops stop at the payload area's end.
uint32_t PayloadBytes(const ModuleMsg* msg)
{
    return std::min(msg->length, kKovMsgPayloadCap);
}

}  // namespace

KovHostTrace::~KovHostTrace()
{
    Close();
}

int KovHostTrace::Open(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    m_file = std::fopen(path.c_str(), "w");
    m_errors.store(0);
    return m_file != nullptr ? 0 : -1;
}

int KovHostTrace::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file != nullptr) {
        // A full disk may show only when the last buffer goes out.
        if (std::fclose(m_file) != 0) {
            m_errors.fetch_add(1);
        }
        m_file = nullptr;
    }
    return m_errors.load() == 0 ? 0 : -1;
}

void KovHostTrace::Write(int64_t tUs, int session, bool incoming, const ModuleMsg* msg)
{
    if (msg == nullptr) {
        return;
    }
    char head[512];
    const int headLen = FormatHead(head, sizeof head, tUs, session, incoming, msg);
    const unsigned char* payload = KovMsgPayload(msg);
    const uint32_t bytes = PayloadBytes(msg);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file == nullptr || headLen <= 0) {
        return;
    }
    bool ok = std::fwrite(head, 1, static_cast<size_t>(headLen), m_file) == static_cast<size_t>(headLen);
    char hex[4096];
    size_t n = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        hex[n++] = kHex[payload[i] >> 4];
        hex[n++] = kHex[payload[i] & 0x0F];
        if (n == sizeof hex) {
            // The digits go in by pairs and the buffer size is even, so n meets it exactly, after
            // 2048 payload bytes. fwrite stands before && so that it runs even after an earlier
            // piece failed.
            ok = std::fwrite(hex, 1, n, m_file) == n && ok;
            n = 0;
        }
    }
    ok = std::fwrite(hex, 1, n, m_file) == n && ok;
    ok = std::fputs("\"}\n", m_file) != EOF && ok;
    if (!ok) {
        m_errors.fetch_add(1);
    }
}

size_t KovHostTrace::Format(char* out, size_t cap, int64_t tUs, int session, bool incoming, const ModuleMsg* msg)
{
    if (out == nullptr || msg == nullptr) {
        return 0;
    }
    const int headLen = FormatHead(out, cap, tUs, session, incoming, msg);
    const uint32_t bytes = PayloadBytes(msg);
    // With a head of 200 characters and 10 payload bytes, cap must be at least 200 + 20 + 3 = 223,
    // the 3 being quote, brace and terminator. A cut head fails here too.
    if (headLen <= 0 || static_cast<size_t>(headLen) + 2 * bytes + 3 > cap) {
        return 0;
    }
    size_t n = static_cast<size_t>(headLen);
    const unsigned char* payload = KovMsgPayload(msg);
    for (uint32_t i = 0; i < bytes; ++i) {
        out[n++] = kHex[payload[i] >> 4];
        out[n++] = kHex[payload[i] & 0x0F];
    }
    out[n++] = '"';
    out[n++] = '}';
    out[n] = '\0';
    return n;
}

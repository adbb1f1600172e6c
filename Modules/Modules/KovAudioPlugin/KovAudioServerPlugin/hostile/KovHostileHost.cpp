/*
 * Drives a dynamically loaded plug-in and its wave rings for test sessions, and measures how long
 * the calls take. Open comes first, because it fills the two function pointers that Load and
 * Unload call through. Load creates a session that PlayChunk then feeds, and End tears it down.
 * These steps make their calls through Timed, which keeps the slowest one under m_lock.
 */
#include "KovHostileHost.h"

#include <dlfcn.h>

#include <cmath>

#include "DaxWaveHostControl.h"
#include "KovXml.h"

namespace {

// Per thread, so that sessions loading on two threads at once do not overwrite each other's time.
thread_local long long t_lastCallMs = 0;

constexpr const char* kPolicy = "<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable>"
                                "<AudioRecordEnable>1</AudioRecordEnable></Policy>";

}  // namespace

KovHostileHost::KovHostileHost(const std::string& ns) : log(3), m_ns(ns), m_chunk(kKovHostileChunk)
{
    for (unsigned i = 0; i < kKovHostileChunk / 4; ++i) {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0));
        for (unsigned c = 0; c < 2; ++c) {
            // Low byte first, the same sample in both channels: 1000 (0x03E8) is stored as E8 03.
            m_chunk[4 * i + 2 * c] = static_cast<char>(v & 0xFF);
            m_chunk[4 * i + 2 * c + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    }
}

bool KovHostileHost::Open()
{
    DaxWaveSetNamespace(m_ns.c_str());
    KovPolicyPublish(kPolicy);
    // RTLD_NOW makes an unresolved symbol fail here instead of during a timed call. No dlclose
    // follows, so the pointers taken below stay valid.
    void* lib = dlopen(KOV_HOSTILE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* e = dlerror();
        m_error = std::string("dlopen failed: ") + (e != nullptr ? e : "?");
        return false;
    }
    m_load = reinterpret_cast<int (*)(KovContext*)>(dlsym(lib, "KovAudioServerModuleLoad"));
    m_unload = reinterpret_cast<int (*)(KovContext*)>(dlsym(lib, "KovAudioServerModuleUnload"));
    if (m_load == nullptr || m_unload == nullptr) {
        m_error = "an export is missing";
        return false;
    }
    return true;
}

// Runs the call without m_lock, so calls on different threads overlap and waiting for the lock is
// not counted.
template <class F> int KovHostileHost::Timed(const char* name, F&& call)
{
    const auto start = std::chrono::steady_clock::now();
    const int rc = call();
    const auto took = std::chrono::steady_clock::now() - start;
    t_lastCallMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::lock_guard<std::mutex> lock(m_lock);
    if (took > m_slowest) {
        m_slowest = took;
        m_slowestName = name;
    }
    return rc;
}

KovHostileSession* KovHostileHost::Load(int32_t id)
{
    KovHostileSession* s = nullptr;
    {
        // The lock covers only the vector. Growing it moves the unique_ptrs, not the sessions, so
        // returned pointers stay valid.
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessions.push_back(std::make_unique<KovHostileSession>(id));
        s = m_sessions.back().get();
    }
    s->loadResult = Timed("load", [&] { return m_load(&s->host.ctx); });
    s->loaded = s->loadResult == 0;
    if (s->loaded) {
        Timed("speaker open", [&] { return DaxWaveDeviceOpen(id, "MixerPlayDevice", &s->speaker); });
    }
    return s;
}

int KovHostileHost::Connect(KovHostileSession* s)
{
    return Timed("connect", [&] { return s->host.Deliver(kKovMsgClientConnect); });
}

int KovHostileHost::Unload(KovHostileSession* s)
{
    // Cleared whatever the unload returns, so a later End does not unload twice.
    s->loaded = false;
    return Timed("unload", [&] { return m_unload(&s->host.ctx); });
}

void KovHostileHost::End(KovHostileSession* s)
{
    if (s->loaded) {
        Unload(s);
    }
    // Runs after a failed load too. The session stays in m_sessions, so its counters remain
    // readable.
    Timed("remove", [&] { return DaxWaveRemove(s->host.ctx.sessionId); });
    s->speaker = nullptr;
}

void KovHostileHost::PlayChunk(KovHostileSession* s)
{
    if (s->speaker == nullptr) {
        return;
    }
    unsigned written = 0;
    Timed("speaker write", [&] { return DaxWaveDeviceWrite(s->speaker, m_chunk.data(), kKovHostileChunk, &written); });
    // A partial write, say 1920 of 3840 bytes, is not counted.
    if (written == kKovHostileChunk) {
        ++s->chunksPlayed;
    }
}

bool KovHostileHost::WaitPackets(KovHostileSession* s, size_t n, std::chrono::milliseconds deadline)
{
    // `n` is the session's total, so callers add the count they saw before.
    return s->host.WaitFor([&] { return Packets(s) >= n; }, deadline);
}

std::chrono::milliseconds KovHostileHost::SlowestCall() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_slowest);
}

std::string KovHostileHost::SlowestCallName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_slowestName;
}

long long KovHostileHost::LastCallMs() const
{
    return t_lastCallMs;
}

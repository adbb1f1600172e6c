// The host side of a hostile-peer test, run inside the forked child: loads the
// built plug-in by path the way a host does (dlopen, the two exports by name),
// runs sessions through the fake host of the plug-in tests and acts as each
// session's speaker. Every call into the plug-in or the rings is timed, so that
// a test can state that none blocked longer than its bound.
//
// Threads: Load and Unload may run on several threads for different sessions;
// everything else belongs to the child's main thread.
#ifndef KOV_HOSTILE_HOST_H
#define KOV_HOSTILE_HOST_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovContext.h"
#include "KovFakeHost.h"
#include "KovLogCapture.h"

// Bytes of one played packet: 20 ms of 48 kHz stereo 16-bit PCM.
constexpr unsigned kKovHostileChunk = 3840;

struct KovHostileSession {
    explicit KovHostileSession(int32_t id) : host(id) {}
    KovFakeHost host;
    void* speaker = nullptr;  // device side of the playback ring; null when it did not open
    int loadResult = -1;
    bool loaded = false;
    unsigned chunksPlayed = 0;  // 20 ms chunks the speaker stored whole
};

class KovHostileHost {
public:
    // `ns`: the ring namespace of this test. Captures log lines up to level 3.
    explicit KovHostileHost(const std::string& ns);
    KovHostileHost(const KovHostileHost&) = delete;
    KovHostileHost& operator=(const KovHostileHost&) = delete;

    // Loads the plug-in library and publishes a policy with every switch on;
    // false (and Error() says why) when the library or an export is missing.
    bool Open();
    const std::string& Error() const { return m_error; }

    // Loads a session for `id` and, when that worked, opens its speaker.
    KovHostileSession* Load(int32_t id);
    int Connect(KovHostileSession* s);
    int Unload(KovHostileSession* s);
    // Unloads when loaded and removes the session's objects.
    void End(KovHostileSession* s);
    // Appends one 20 ms chunk to the session's speaker.
    void PlayChunk(KovHostileSession* s);
    // Playback packets (0x1405) the session sent.
    size_t Packets(KovHostileSession* s) const { return s->host.CountOfType(kKovMsgPlayData); }
    bool WaitPackets(KovHostileSession* s, size_t n, std::chrono::milliseconds deadline);

    // The slowest call so far and its name.
    std::chrono::milliseconds SlowestCall() const;
    std::string SlowestCallName() const;
    // Milliseconds of the last Load or Unload of this thread.
    long long LastCallMs() const;

    KovLogCapture log;

private:
    template <class F> int Timed(const char* name, F&& call);

    std::string m_ns;
    std::string m_error;
    int (*m_load)(KovContext*) = nullptr;
    int (*m_unload)(KovContext*) = nullptr;
    std::vector<std::unique_ptr<KovHostileSession>> m_sessions;  // guarded by m_lock
    mutable std::mutex m_lock;                                   // guards m_sessions and the slowest call
    std::chrono::steady_clock::duration m_slowest{};
    std::string m_slowestName;
    std::vector<char> m_chunk;
};

#endif  // KOV_HOSTILE_HOST_H

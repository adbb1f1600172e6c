// A loaded plug-in session for tests: a fake host, the ring device side of
// the session and helpers to reach the plug-in's objects.
#ifndef KOV_TEST_SESSION_H
#define KOV_TEST_SESSION_H

#include <atomic>
#include <string>

#include "KovAudioServerInfo.h"
#include "KovAudioServerPlugin.h"
#include "KovFakeHost.h"

// Gives this test process a ring namespace of its own.
void KovTestUseOwnRingNamespace();
// A fresh session id for every call, so that rings of earlier tests never meet.
int32_t KovTestNextSessionId();
// Publishes a policy with the three switches.
void KovTestPublishPolicy(int audioEn, int playEn, int recordEn);
std::string KovTestPolicyXml(int audioEn, int playEn, int recordEn);

class KovTestSession {
public:
    // Loads the plug-in for a new session (ring mode unless the process is in device mode).
    explicit KovTestSession(uint32_t skipAudioDevice = 1);
    ~KovTestSession();  // unloads if still loaded
    KovTestSession(const KovTestSession&) = delete;
    KovTestSession& operator=(const KovTestSession&) = delete;

    int Load();
    int Unload();
    int Connect() { return host.Deliver(kKovMsgClientConnect); }
    int Disconnect() { return host.Deliver(kKovMsgClientDisconnect); }
    int Logout() { return host.Deliver(kKovMsgClientLogout); }

    AudioSvrPluginData* Data() const { return static_cast<AudioSvrPluginData*>(host.ctx.moduleData); }
    KovAudioSvrInfo* Info() const { return Data() != nullptr ? Data()->info : nullptr; }

    // Device side of the session's rings.
    void* Speaker();
    void* Microphone();
    // Appends n bytes to the playback ring; returns the bytes stored.
    unsigned Play(const void* pcm, unsigned n);
    unsigned PlaybackUnread();
    unsigned RecordUnread();

    KovFakeHost host;
    int loadResult;

private:
    bool m_loaded;
    void* m_speaker;
    void* m_microphone;
};

#endif  // KOV_TEST_SESSION_H

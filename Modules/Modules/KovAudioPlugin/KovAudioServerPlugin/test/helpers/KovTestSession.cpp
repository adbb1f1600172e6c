/*
 * Runs a plug-in session against the fake host: the constructor loads the module, and the
 * destructor unloads it if needed and removes the session's rings. Tests reach the device side
 * through two handles that are opened on first use and then kept. The free functions prepare what
 * sessions share in the process, namely the ring namespace, the session ids and the published
 * policy.
 */
#include "KovTestSession.h"

#include <string>
#include <unistd.h>

#include "DaxWaveHostControl.h"
#include "KovXml.h"

void KovTestUseOwnRingNamespace()
{
    // The process id keeps test processes running at the same time out of each other's rings.
    const std::string ns = "kovplugtest" + std::to_string(static_cast<long>(getpid()));
    DaxWaveSetNamespace(ns.c_str());
}

int32_t KovTestNextSessionId()
{
    static std::atomic<int32_t> next{100};
    return next++;
}

std::string KovTestPolicyXml(int audioEn, int playEn, int recordEn)
{
    return "<Policy><AudioEnable>" + std::to_string(audioEn) + "</AudioEnable><AudioPlayEnable>" +
           std::to_string(playEn) + "</AudioPlayEnable><AudioRecordEnable>" + std::to_string(recordEn) +
           "</AudioRecordEnable></Policy>";
}

void KovTestPublishPolicy(int audioEn, int playEn, int recordEn)
{
    KovPolicyPublish(KovTestPolicyXml(audioEn, playEn, recordEn).c_str());
}

KovTestSession::KovTestSession(uint32_t skipAudioDevice)
    : host(KovTestNextSessionId(), 3, skipAudioDevice), loadResult(0), m_loaded(false), m_speaker(nullptr),
      m_microphone(nullptr)
{
    // A constructor cannot return the result, so it is kept for the test to check.
    loadResult = Load();
}

KovTestSession::~KovTestSession()
{
    if (m_loaded) {
        Unload();
    }
    // Comes after the unload, so the plug-in has let go of the session before its rings are
    // removed.
    DaxWaveRemove(host.ctx.sessionId);
}

int KovTestSession::Load()
{
    const int rc = KovAudioServerModuleLoad(&host.ctx);
    m_loaded = rc == 0;
    return rc;
}

int KovTestSession::Unload()
{
    // Cleared before the call, so the destructor does not unload a second time even when this one
    // fails.
    m_loaded = false;
    return KovAudioServerModuleUnload(&host.ctx);
}

void* KovTestSession::Speaker()
{
    if (m_speaker == nullptr) {
        DaxWaveDeviceOpen(host.ctx.sessionId, "MixerPlayDevice", &m_speaker);
    }
    return m_speaker;
}

void* KovTestSession::Microphone()
{
    if (m_microphone == nullptr) {
        DaxWaveDeviceOpen(host.ctx.sessionId, "MixerRecordDevice", &m_microphone);
    }
    return m_microphone;
}

unsigned KovTestSession::Play(const void* pcm, unsigned n)
{
    // Starts at 0, so a write that never sets it is reported as nothing stored.
    unsigned written = 0;
    DaxWaveDeviceWrite(Speaker(), pcm, n, &written);
    return written;
}

unsigned KovTestSession::PlaybackUnread()
{
    unsigned n = 0;
    DaxWaveAppMappingDataOfBuffer(Speaker(), &n);
    return n;
}

unsigned KovTestSession::RecordUnread()
{
    unsigned n = 0;
    DaxWaveAppMappingDataOfBuffer(Microphone(), &n);
    return n;
}

// One session's audio configuration, and the sender of the configuration and
// command messages to the client.
#ifndef KOV_AUDIO_SERVER_CFG_H
#define KOV_AUDIO_SERVER_CFG_H

#include <mutex>
#include <string>

#include "AudioSvrCfgInfo.h"
#include "KovContext.h"

class KovAudioSvrCfg {
public:
    KovAudioSvrCfg();
    ~KovAudioSvrCfg();
    KovAudioSvrCfg(const KovAudioSvrCfg&) = delete;
    KovAudioSvrCfg& operator=(const KovAudioSvrCfg&) = delete;

    // Host thread, once, before the workers exist: allocates sendBuf, reads and logs.
    int Init();
    // Host thread, at every connect: reads again and logs. Always 0.
    int Reload();
    // 0, or -9999 when the policy cannot be loaded (ring mode).
    int InitLumCfg();
    void PrintAudioCfg();
    // Any thread: a consistent copy of the whole record.
    AudioSvrCfgInfo GetInfo() const;

    std::string BuildCfgJson() const;
    std::string BuildCmdJson(int type) const;
    int CheckType(int type);
    // Any thread; sends on one object never overlap (sendBuf is shared).
    int SendCfg(KovContext* ctx);
    int SendCmd(KovContext* ctx, int type);

private:
    // Copies text and its zero into the cleared payload area; false if it does not fit.
    bool CopyText(const std::string& text);

    unsigned char* sendBuf;  // owned, 25700 bytes; used only under m_sendLock
    AudioSvrCfgInfo info;    // written by InitLumCfg under m_infoLock; copied by GetInfo under it
    mutable std::mutex m_infoLock;
    std::mutex m_sendLock;  // held from clearing sendBuf until KovWriteMsg returns
};

#endif  // KOV_AUDIO_SERVER_CFG_H

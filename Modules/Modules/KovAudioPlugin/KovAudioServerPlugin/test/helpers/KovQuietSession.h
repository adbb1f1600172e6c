// A loaded, connected session whose two workers ended (after a logout) before
// the connect, so that neither ever took a pass while connected. Tests then
// drive the workers' passes themselves, one call at a time, with nothing
// running beside them.
#ifndef KOV_QUIET_SESSION_H
#define KOV_QUIET_SESSION_H

#include "KovAudioServerPlay.h"
#include "KovAudioServerRecord.h"
#include "KovLogCapture.h"
#include "KovTestSession.h"

class KovQuietSession {
public:
    // `log` must be a capture that lives as long as this object.
    explicit KovQuietSession(KovLogCapture& log);

    bool ready;  // both workers were seen ending
    KovTestSession s;

    KovAudioSvrPlayThread* Play() const { return s.Info()->GetPlay(); }
    KovAudioSvrRecordThread* Record() const { return s.Info()->GetRecord(); }
    void PlayPass() { Play()->ProcessPcmData(&s.host.ctx); }
    void RecordCheck() { Record()->CheckRecordingSwitch(&s.host.ctx); }
};

#endif  // KOV_QUIET_SESSION_H

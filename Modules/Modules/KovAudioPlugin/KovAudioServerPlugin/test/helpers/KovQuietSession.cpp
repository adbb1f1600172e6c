#include "KovQuietSession.h"

KovQuietSession::KovQuietSession(KovLogCapture& log) : ready(false), s()
{
    log.Clear();
    if (s.loadResult != 0 || s.Connect() != 0 || s.Logout() != 0) {
        return;
    }
    ready = log.WaitFor("audio svr play thread over.") && log.WaitFor("audio svr cmd thread exit");
    s.Data()->sessionEvent = kKovMsgClientConnect;
    s.host.Clear();
    log.Clear();
}

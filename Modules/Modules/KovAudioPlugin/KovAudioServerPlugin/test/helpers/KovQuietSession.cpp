#include "KovQuietSession.h"

// Logged out before any connect: both workers end at their first look and
// never take a pass while connected, whenever they start. Only then does the
// connect put the session into the connected state, with nobody polling it.
KovQuietSession::KovQuietSession(KovLogCapture& log) : ready(false), s()
{
    log.Clear();
    if (s.loadResult != 0 || s.Logout() != 0) {
        return;
    }
    if (!log.WaitFor("audio svr play thread over.") || !log.WaitFor("audio svr cmd thread exit")) {
        return;
    }
    ready = s.Connect() == 0;
    s.host.Clear();
    log.Clear();
}

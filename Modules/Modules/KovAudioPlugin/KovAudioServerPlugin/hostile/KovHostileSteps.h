// The steps the hostile-peer tests take inside their forked host: play and see
// packets flow, load and connect, check that no call blocked, find a log line.
// Each step that fails says why through the child's report.
//
// Threads: the child's main thread.
#ifndef KOV_HOSTILE_STEPS_H
#define KOV_HOSTILE_STEPS_H

#include <chrono>
#include <initializer_list>
#include <string>

#include "KovHostileChild.h"
#include "KovHostileHost.h"

// No host call may take longer.
constexpr std::chrono::milliseconds kKovHostileCallBound{1000};
// How long packets of a flowing session may take to arrive.
constexpr std::chrono::seconds kKovHostileFlowDeadline{20};

// One chunk's time at real-time pace (20 ms).
void KovHostilePace();
// Every captured line, one per row with its level, for a report.
std::string KovHostileLogDump(const KovHostileHost& h);
// Whether a line at `level` begins with `prefix`.
bool KovHostileHasLine(const KovHostileHost& h, int level, const std::string& prefix);
// Plays 25 chunks into the session at real-time pace and waits until at least
// four in five of them came out as packets.
bool KovHostileFlows(KovHostileHost& h, KovHostileSession* s, KovHostileChild& c, const char* what);
// The session loaded, and a connect returned 0.
bool KovHostileLoadAndConnect(KovHostileHost& h, KovHostileSession* s, KovHostileChild& c);
// Plays a chunk into each of `sessions` at real-time pace (or only waits,
// when there are none) until the parent says it is done, at most 60 s.
void KovHostilePlayUntilParentDone(KovHostileHost& h, KovHostileChild& c,
                                   std::initializer_list<KovHostileSession*> sessions);
// No call so far took longer than kKovHostileCallBound.
bool KovHostileCallsBounded(const KovHostileHost& h, KovHostileChild& c);

// Runs `body` on a host opened in the child `c`; a host that cannot open is
// reported and fails the child.
template <typename Body> int KovHostileWithHost(KovHostileChild& c, const std::string& ns, Body body)
{
    KovHostileHost h(ns);
    if (!h.Open()) {
        c.Report(h.Error());
        return 1;
    }
    return body(h);
}

#endif  // KOV_HOSTILE_STEPS_H

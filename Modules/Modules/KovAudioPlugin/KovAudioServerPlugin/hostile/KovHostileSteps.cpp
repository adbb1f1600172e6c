/*
 * Plays audio chunks through a test host at real-time pace and turns what it observes into a pass
 * or a reported failure. The steps keep no state of their own: counters, log and timings sit in
 * the host, session and child passed in. Loading has already happened when a session arrives here;
 * only the connect is made.
 */
#include "KovHostileSteps.h"

#include <thread>

namespace {

constexpr unsigned kFlowChunks = 25;

}  // namespace

void KovHostilePace()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string KovHostileLogDump(const KovHostileHost& h)
{
    std::string s;
    for (const auto& l : h.log.Lines()) {
        s += "  [" + std::to_string(l.level) + "] " + l.text + "\n";
    }
    return s;
}

bool KovHostileHasLine(const KovHostileHost& h, int level, const std::string& prefix)
{
    // compare stops at the line's end, so a line shorter than the prefix does not match; an empty
    // prefix matches the first line at the level.
    for (const auto& l : h.log.Lines()) {
        if (l.level == level && l.text.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool KovHostileFlows(KovHostileHost& h, KovHostileSession* s, KovHostileChild& c, const char* what)
{
    // Both counts are taken before playing, so earlier traffic is not credited to this step.
    const size_t before = h.Packets(s);
    const unsigned played = s->chunksPlayed;
    for (unsigned i = 0; i < kFlowChunks; ++i) {
        h.PlayChunk(s);
        KovHostilePace();
    }
    const unsigned stored = s->chunksPlayed - played;
    // Too few stored chunks fail at once, without waiting. Of 25 played, at least 20 must be
    // stored; if 22 are, 22 * 4 / 5 = 17 new packets are enough.
    if (stored < kFlowChunks * 4 / 5 || !h.WaitPackets(s, before + stored * 4 / 5, kKovHostileFlowDeadline)) {
        c.Report(std::string(what) + ": packets do not flow (stored " + std::to_string(stored) + " chunks, " +
                 std::to_string(h.Packets(s) - before) + " packets)");
        return false;
    }
    return true;
}

bool KovHostileLoadAndConnect(KovHostileHost& h, KovHostileSession* s, KovHostileChild& c)
{
    if (!s->loaded) {
        c.Report("load of session " + std::to_string(s->host.ctx.sessionId) + " returned " +
                 std::to_string(s->loadResult) + "\n" + KovHostileLogDump(h));
        return false;
    }
    const int rc = h.Connect(s);
    if (rc != 0) {
        c.Report("connect returned " + std::to_string(rc));
        return false;
    }
    return true;
}

void KovHostilePlayUntilParentDone(KovHostileHost& h, KovHostileChild& c,
                                   std::initializer_list<KovHostileSession*> sessions)
{
    // The steady clock keeps the 60 s limit when the system time changes. Running out ends the
    // loop without a report.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.ParentDone() && std::chrono::steady_clock::now() < until) {
        for (KovHostileSession* s : sessions) {
            h.PlayChunk(s);
        }
        KovHostilePace();
    }
}

bool KovHostileCallsBounded(const KovHostileHost& h, KovHostileChild& c)
{
    // A call of exactly 1000 ms still passes.
    if (h.SlowestCall() > kKovHostileCallBound) {
        c.Report("a host call blocked: " + h.SlowestCallName() + " took " + std::to_string(h.SlowestCall().count()) +
                 " ms");
        return false;
    }
    return true;
}

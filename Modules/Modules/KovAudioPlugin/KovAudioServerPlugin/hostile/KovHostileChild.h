// A forked child process with a deadline, for tests whose victim may crash or
// hang. The child runs a body and exits with its result; it writes free-text
// lines for the parent into a pipe and can signal once that it is ready. The
// parent can signal once that it is done (its attack ended).
//
// Threads: one object is used by one thread on each side. Start forks, so the
// parent should have no other threads at that point.
#ifndef KOV_HOSTILE_CHILD_H
#define KOV_HOSTILE_CHILD_H

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

// What became of a child. `exited` and `code` when it exited; `signal` when a
// signal ended it; `killed` when it missed its deadline and was killed.
struct KovChildOutcome {
    bool exited = false;
    int code = -1;
    int signal = 0;
    bool killed = false;
    std::string text;  // everything the child reported
    std::string Describe() const;
};

// Exit code of a child that found the test cannot run here.
constexpr int kKovChildSkip = 77;

class KovHostileChild {
public:
    KovHostileChild() = default;
    ~KovHostileChild();  // kills and reaps a child still running
    KovHostileChild(const KovHostileChild&) = delete;
    KovHostileChild& operator=(const KovHostileChild&) = delete;

    // Forks; the child runs body(*this) and _exits with what it returns.
    // False when the fork failed.
    bool Start(const std::function<int(KovHostileChild&)>& body);

    // Child side.
    void Report(const std::string& line);
    void SignalReady();
    // True once the parent has called SignalDone (never blocks).
    bool ParentDone();

    // Parent side.
    bool WaitReady(std::chrono::milliseconds deadline);
    void SignalDone();
    // True once the child has ended (never blocks; reaps it).
    bool Ended();
    // Waits for the child to end, killing it at the deadline.
    KovChildOutcome Finish(std::chrono::milliseconds deadline);
    pid_t Pid() const { return m_pid; }

private:
    void Drain(int timeoutMs);

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_text[2] = {-1, -1};   // child -> parent: report lines
    int m_ready[2] = {-1, -1};  // child -> parent: one byte when ready
    int m_done[2] = {-1, -1};   // parent -> child: one byte when done
    std::string m_collected;
};

#endif  // KOV_HOSTILE_CHILD_H

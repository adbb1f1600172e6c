/*
 * Runs a body in a forked child and tells the parent how it ended, along with the text it
 * reported. Three pipes join the two sides: m_text and m_ready lead to the parent, m_done to the
 * child, with the read end at index 0. After Start the child reports, signals ready and polls for
 * done, while the parent waits for ready, signals done and calls Finish. Once m_reaped is set, the
 * pid is no longer signalled or waited for.
 */
#include "KovHostileChild.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Setting -1 makes a repeated close harmless: Drain may close m_text[0] before the destructor
// does.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool MakePipe(int fds[2])
{
    return pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

std::string KovChildOutcome::Describe() const
{
    std::string s;
    if (killed) {
        s = "child blocked: killed at its deadline";
    } else if (exited) {
        s = "child exited with " + std::to_string(code);
    } else if (signal != 0) {
        s = "child died of signal " + std::to_string(signal);
    } else {
        s = "child state unknown";
    }
    return text.empty() ? s : s + "\n" + text;
}

KovHostileChild::~KovHostileChild()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    CloseFd(m_text[0]);
    CloseFd(m_ready[0]);
    CloseFd(m_done[1]);
}

bool KovHostileChild::Start(const std::function<int(KovHostileChild&)>& body)
{
    // A write to the pipe of a side that already ended fails instead of ending the writer.
    std::signal(SIGPIPE, SIG_IGN);
    if (!MakePipe(m_text) || !MakePipe(m_ready) || !MakePipe(m_done)) {
        return false;
    }
    // Text still buffered here would be copied by fork and printed twice, once by each process.
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        CloseFd(m_text[0]);
        CloseFd(m_ready[0]);
        CloseFd(m_done[1]);
        const int rc = body(*this);
        std::fflush(nullptr);
        // Skips the exit handlers and static destructors inherited from the parent, hence the
        // flush just before.
        _exit(rc);
    }
    // If the parent kept its copies of the write ends, its reads would never see the end of the
    // pipe.
    CloseFd(m_text[1]);
    CloseFd(m_ready[1]);
    CloseFd(m_done[0]);
    return true;
}

void KovHostileChild::Report(const std::string& line)
{
    const std::string text = line + "\n";
    size_t off = 0;
    // A write may take only part of the line, so the rest is sent from off.
    while (off < text.size()) {
        const ssize_t n = write(m_text[1], text.data() + off, text.size() - off);
        if (n <= 0) {
            return;
        }
        off += static_cast<size_t>(n);
    }
}

void KovHostileChild::SignalReady()
{
    const char byte = 1;
    (void)!write(m_ready[1], &byte, 1);
}

bool KovHostileChild::ParentDone()
{
    pollfd p{m_done[0], POLLIN, 0};
    // Returns at once and leaves the byte unread, so the answer stays true; a parent that closed
    // its end counts as done too.
    return poll(&p, 1, 0) > 0;
}

bool KovHostileChild::WaitReady(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The rest is cut to whole milliseconds, so less than 1 ms left already counts as expired.
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{m_ready[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        char byte = 0;
        return read(m_ready[0], &byte, 1) == 1;  // 0: the child ended without being ready
    }
}

void KovHostileChild::SignalDone()
{
    const char byte = 1;
    (void)!write(m_done[1], &byte, 1);
}

bool KovHostileChild::Ended()
{
    if (m_reaped) {
        return true;
    }
    // Empties the pipe first: a child blocked in Report on a full pipe could not exit.
    Drain(0);
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
    }
    return m_reaped;
}

void KovHostileChild::Drain(int timeoutMs)
{
    char buf[4096];
    for (;;) {
        if (m_text[0] < 0) {
            return;
        }
        pollfd p{m_text[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return;
        }
        const ssize_t n = read(m_text[0], buf, sizeof buf);
        if (n <= 0) {
            CloseFd(m_text[0]);
            return;
        }
        m_collected.append(buf, static_cast<size_t>(n));
        // Only the first poll waits; later rounds take just what is already there.
        timeoutMs = 0;
    }
}

KovChildOutcome KovHostileChild::Finish(std::chrono::milliseconds deadline)
{
    KovChildOutcome out;
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Ended is asked before the clock, so a child that is already over is not killed even with a
    // deadline of 0.
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_reaped = true;
            out.killed = true;
            break;
        }
        Drain(10);
        // Once the text pipe is closed Drain returns immediately, and this sleep keeps the loop
        // from spinning.
        usleep(2000);
    }
    // Picks up text written between the last drain and the child's end.
    Drain(0);
    out.text = m_collected;
    if (!out.killed) {
        if (WIFEXITED(m_status)) {
            out.exited = true;
            out.code = WEXITSTATUS(m_status);
        } else if (WIFSIGNALED(m_status)) {
            out.signal = WTERMSIG(m_status);
        }
    }
    return out;
}

// POSIX: the child is a fork of the single-threaded test process; it inherits
// the namespace, calls only the library and leaves with _exit.
#include "RingBridgeTestChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kovtest {

ChildProcess::~ChildProcess()
{
    // A child that was never waited for is killed and then reaped, since a killed process stays a
    // zombie until waitpid collects it.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_startFd >= 0) {
        close(m_startFd);
    }
}

bool ChildProcess::StartExchange(int sid)
{
    // m_pid above 0 means a child not yet reaped; starting another would lose the only record of
    // its pid.
    if (m_pid > 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(ChildExchange(sid));
    }
    // A failed fork stores -1, the same value that stands for no child.
    m_pid = pid;
    return pid > 0;
}

bool ChildProcess::StartRace(int sid, int round)
{
    int start[2];
    if (m_pid > 0 || pipe(start) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child drops its copy of the write end, otherwise its read could not see end of file
        // when the parent closes without writing. That case ends with exit code 20.
        close(start[1]);
        char go = 0;
        _exit(read(start[0], &go, 1) == 1 ? ChildRace(sid, round) : 20);
    }
    close(start[0]);
    if (pid < 0) {
        close(start[1]);
        return false;
    }
    m_pid = pid;
    m_startFd = start[1];
    return true;
}

bool ChildProcess::ReleaseRace()
{
    if (m_startFd < 0) {
        return false;
    }
    const bool given = write(m_startFd, "g", 1) == 1;
    close(m_startFd);
    // A second call finds -1 and returns false.
    m_startFd = -1;
    return given;
}

int ChildProcess::Wait(std::chrono::milliseconds limit)
{
    if (m_pid <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int result = -1;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // A child ended by a signal has no exit code and counts as -1.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The pid is reaped and may be reused by the system, so forgetting it keeps the destructor
    // from killing an unrelated process.
    m_pid = -1;
    return result;
}

}  // namespace kovtest

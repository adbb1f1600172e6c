/*
 * Runs the child as a separate program and hands it on the command line what a fork would inherit,
 * the test namespace. StartExchange and StartRace compose the arguments and Start launches the
 * program; StartRace first creates a named event, which ReleaseRace sets. Wait collects the exit
 * code and gives up the process handle, and the destructor kills a child that is still held.
 */
#include "RingBridgeTestChild.h"

#include <windows.h>

#include <vector>

#include "RingBridgeTestNamespace.h"

namespace kovtest {

namespace {

// The child program sits beside the running test executable.
std::string ChildPath()
{
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::string();
        }
        // A result equal to the buffer size means the path was cut, so the buffer doubles (260,
        // then 520) and the call is repeated.
        if (n < path.size()) {
            std::string self(path.data(), n);
            const std::size_t slash = self.find_last_of("\\/");
            // The separator is kept: C:\t\a.exe gives C:\t\RingBridgeTestChild.exe.
            return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "RingBridgeTestChild.exe";
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

ChildProcess::~ChildProcess()
{
    if (m_process != nullptr) {
        TerminateProcess(m_process, 1);
        // TerminateProcess only starts the termination; the wait makes sure the child is gone
        // before its handle is closed.
        WaitForSingleObject(m_process, INFINITE);
        CloseHandle(m_process);
    }
    if (m_start != nullptr) {
        CloseHandle(m_start);
    }
}

bool ChildProcess::StartExchange(int sid)
{
    return Start("exchange " + TestNamespace() + " " + std::to_string(sid));
}

bool ChildProcess::StartRace(int sid, int round)
{
    // The event stays open until the destructor, so one object starts at most one race.
    if (m_start != nullptr) {
        return false;
    }
    const std::string eventName = "Local\\" + TestNamespace() + "_start_" + std::to_string(round);
    // Manual reset and initially unset: a signal given before the child begins to wait is not
    // lost.
    m_start = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    if (m_start == nullptr) {
        return false;
    }
    return Start("race " + TestNamespace() + " " + std::to_string(sid) + " " + std::to_string(round) + " " + eventName);
}

bool ChildProcess::ReleaseRace()
{
    return m_start != nullptr && SetEvent(m_start) != 0;
}

bool ChildProcess::Start(const std::string& args)
{
    const std::string path = ChildPath();
    if (path.empty() || m_process != nullptr) {
        return false;
    }
    // The quotes keep a path with spaces together as the first argument.
    std::string commandLine = "\"" + path + "\" " + args;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return false;
    }
    // Closing the thread handle does not stop the thread; the process handle passes to m_process.
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    return true;
}

int ChildProcess::Wait(std::chrono::milliseconds limit)
{
    if (m_process == nullptr) {
        return -1;
    }
    int result = -1;
    if (WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(m_process, &code)) {
            result = static_cast<int>(code);
        }
    } else {
        // Reached on a timeout and also when the wait itself fails; result stays -1.
        TerminateProcess(m_process, 1);
        WaitForSingleObject(m_process, INFINITE);
    }
    CloseHandle(m_process);
    m_process = nullptr;
    return result;
}

}  // namespace kovtest

#include <windows.h>

#include "KovHostThreadCpu.h"

namespace {

double SecondsOf(HANDLE thread)
{
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetThreadTimes(thread, &creation, &exit, &kernel, &user)) {
        return 0.0;
    }
    // FILETIME counts 100 ns units.
    auto seconds = [](const FILETIME& t) {
        const unsigned long long ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        return static_cast<double>(ticks) / 1e7;
    };
    return seconds(user) + seconds(kernel);
}

}  // namespace

double KovHostThreadCpuSeconds()
{
    return SecondsOf(GetCurrentThread());
}

KovHostThreadClock::~KovHostThreadClock()
{
    if (m_valid) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

bool KovHostThreadClock::CaptureCurrent()
{
    HANDLE real = nullptr;
    // GetCurrentThread is a pseudo handle that means "the caller": duplicate
    // it into a real one that other threads can read.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real,
                         THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(real);
    m_valid = true;
    return true;
}

double KovHostThreadClock::Seconds() const
{
    return m_valid ? SecondsOf(reinterpret_cast<HANDLE>(m_handle)) : 0.0;
}

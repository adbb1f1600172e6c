#include "KovThreadCount.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

// Threads of this process in a system snapshot.
int KovThreadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
        n += entry.th32OwnerProcessID == self ? 1 : 0;
    }
    CloseHandle(snap);
    return n;
}

// SetThreadDescription exists from Windows 10 1607 on: it is looked up at run
// time, so that the DLL loads on systems without it (unnamed threads there).
#include "KovAudioServerThreadName.h"

#include <windows.h>

namespace {

typedef HRESULT(WINAPI* KovSetThreadDescription)(HANDLE thread, PCWSTR description);

}  // namespace

void KovAudioSvrSetCurrentThreadName(const char* name)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    // Through a function pointer of no type: GetProcAddress's own is a
    // different one, and the call goes through the right type below.
    const auto any = reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription"));
    if (any == nullptr) {
        return;
    }
    wchar_t wide[16];
    int i = 0;
    for (; i < 15 && name[i] != '\0'; ++i) {
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    }
    wide[i] = L'\0';
    reinterpret_cast<KovSetThreadDescription>(any)(GetCurrentThread(), wide);
}

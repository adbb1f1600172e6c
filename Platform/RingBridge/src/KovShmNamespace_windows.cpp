#include "KovShmNamespace_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <mutex>

#include "KovWaveResult.h"

namespace {

constexpr wchar_t kBoundaryName[] = L"KovAudioServer";
constexpr wchar_t kAlias[] = L"KovAudio";
constexpr wchar_t kFallbackPrefix[] = L"Local\\";

// kernel32's private namespace calls, looked up at run time: a DLL that
// imported them would not load where they are missing.
struct KovNamespaceCalls {
    HANDLE(WINAPI* createBoundary)(LPCWSTR, ULONG) = nullptr;
    BOOL(WINAPI* addSid)(HANDLE*, PSID) = nullptr;
    BOOL(WINAPI* addLabel)(HANDLE*, PSID) = nullptr;
    VOID(WINAPI* deleteBoundary)(HANDLE) = nullptr;
    HANDLE(WINAPI* create)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR) = nullptr;
    HANDLE(WINAPI* open)(LPVOID, LPCWSTR) = nullptr;

    bool Load()
    {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel != nullptr && Find(kernel, "CreateBoundaryDescriptorW", &createBoundary) &&
               Find(kernel, "AddSIDToBoundaryDescriptor", &addSid) &&
               Find(kernel, "AddIntegrityLabelToBoundaryDescriptor", &addLabel) &&
               Find(kernel, "DeleteBoundaryDescriptor", &deleteBoundary) &&
               Find(kernel, "CreatePrivateNamespaceW", &create) && Find(kernel, "OpenPrivateNamespaceW", &open);
    }

private:
    template <typename Fn> static bool Find(HMODULE module, const char* name, Fn* out)
    {
        *out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
        return *out != nullptr;
    }
};

// The namespace of this process, once made; guarded by g_mutex.
std::mutex g_mutex;
bool g_ready = false;
bool g_private = false;
HANDLE g_namespace = nullptr;  // never closed: every name of the process lives in it
bool g_fallbackTaken = false;  // TakeFallback answered true once

// The namespace's own security: owned by us; the host's user and SYSTEM may do anything, authenticated users
// only look names up (DIRECTORY_TRAVERSE); no creating names from a lower level.
bool NamespaceSecurity(const KovSid& user, DWORD level, PSECURITY_DESCRIPTOR* descriptor)
{
    const std::wstring me = user.Text();
    const std::wstring sddl = L"O:" + me + L"D:P(A;;GA;;;" + me + L")(A;;GA;;;SY)(A;;0x2;;;AU)S:(ML;;NW;;;S-1-16-" +
                              std::to_wstring(level) + L")";
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr) !=
           FALSE;
}

bool OwnedBy(HANDLE object, const KovSid& user)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool ok = user.Matches(owner);
    LocalFree(descriptor);
    return ok;
}

// Creates the namespace, or opens it when it exists (or when this process may not create it: a device process
// of another user) and it is the host's user's. kKovWaveOk with *out, or the failure.
int CreateOrOpen(const KovNamespaceCalls& calls, HANDLE boundary, HANDLE* out)
{
    KovSid user;
    KovSid host;
    DWORD level = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!KovShmTokenIdentity(&user, &level) || !KovShmHostUser(&host) || !NamespaceSecurity(user, level, &descriptor)) {
        return kKovWaveSystemError;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE h = host.Matches(user.Get()) ? calls.create(&attributes, boundary, kAlias) : nullptr;
    LocalFree(descriptor);
    if (h == nullptr) {
        h = calls.open(boundary, kAlias);
        if (h == nullptr) {
            return GetLastError() == ERROR_ACCESS_DENIED ? kKovWaveNotOwned : kKovWaveSystemError;
        }
        if (!OwnedBy(h, host)) {
            CloseHandle(h);
            return kKovWaveNotOwned;
        }
    }
    *out = h;
    return kKovWaveOk;
}

// kKovWaveOk with the namespace in *out, kKovWaveUnsupported where the OS lacks private namespaces.
int MakeNamespace(HANDLE* out)
{
    KovNamespaceCalls calls;
    if (!calls.Load()) {
        return kKovWaveUnsupported;
    }
    KovSid host;
    unsigned char medium[SECURITY_MAX_SID_SIZE];
    DWORD mediumSize = sizeof medium;
    if (!KovShmHostUser(&host) || !CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &mediumSize)) {
        return kKovWaveSystemError;
    }
    HANDLE boundary = calls.createBoundary(kBoundaryName, 0);
    if (boundary == nullptr) {
        const DWORD error = GetLastError();
        return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_SUCCESS ? kKovWaveUnsupported
                                                                             : kKovWaveSystemError;
    }
    int result = kKovWaveSystemError;
    if (calls.addSid(&boundary, host.Get()) && calls.addLabel(&boundary, medium)) {
        result = CreateOrOpen(calls, boundary, out);
    }
    calls.deleteBoundary(boundary);
    return result;
}

}  // namespace

bool KovShmHostUser(KovSid* out)
{
    const char* named = std::getenv("KOV_WAVE_HOST_SID");
    if (named != nullptr && named[0] != '\0') {
        return out->Parse(named);
    }
    DWORD level = 0;
    return KovShmTokenIdentity(out, &level);
}

int KovShmNamespace::Current(std::wstring* prefix, bool* isPrivate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_ready) {
        const int r = MakeNamespace(&g_namespace);
        if (r != kKovWaveOk && r != kKovWaveUnsupported) {
            return r;
        }
        g_private = r == kKovWaveOk;
        g_ready = true;
    }
    *prefix = g_private ? std::wstring(kAlias) + L"\\" : std::wstring(kFallbackPrefix);
    *isPrivate = g_private;
    return kKovWaveOk;
}

bool KovShmNamespace::TakeFallback()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const bool first = g_ready && !g_private && !g_fallbackTaken;
    g_fallbackTaken = g_fallbackTaken || first;
    return first;
}

/*
 * Loads one DLL by absolute path, looks up its exports and reports failures with the system's
 * message text. m_handle keeps the HMODULE from a successful Open until Close or the destructor
 * frees it; Open closes an earlier library first, so a failed Open leaves the object closed.
 */
#include <windows.h>

#include "KovHostLibrary.h"

namespace {

// The loader's message for the last error, without its trailing line break.
std::string LastErrorText(const char* what)
{
    // Read before anything else, because later system calls may replace the thread's last error.
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string reason = std::string(what) + " failed, error " + std::to_string(static_cast<unsigned long>(code));
    if (n > 0) {
        std::string message(text, n);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
            message.pop_back();
        }
        reason += ": " + message;
    }
    return reason;
}

}  // namespace

KovHostLibrary::~KovHostLibrary()
{
    Close();
}

int KovHostLibrary::Open(const std::string& path, std::string* error)
{
    Close();
    // The plug-in's own dependencies (the platform DLLs) are looked up in its
    // folder first, as the host's loader does for its modules; that search
    // needs an absolute path.
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a value of sizeof full
    // or more means the path did not fit. 0 means the call itself failed.
    if (n == 0 || n >= sizeof full) {
        *error = "bad library path: " + path;
        return -1;
    }
    HMODULE module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        *error = LastErrorText("LoadLibrary");
        return -1;
    }
    m_handle = module;
    return 0;
}

void* KovHostLibrary::Symbol(const char* name, std::string* error) const
{
    if (m_handle == nullptr) {
        *error = "library not open";
        return nullptr;
    }
    FARPROC address = GetProcAddress(static_cast<HMODULE>(m_handle), name);
    if (address == nullptr) {
        *error = LastErrorText((std::string("GetProcAddress ") + name).c_str());
        return nullptr;
    }
    return reinterpret_cast<void*>(address);
}

void KovHostLibrary::Close()
{
    if (m_handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_handle));
        m_handle = nullptr;
    }
}

std::string KovHostLibrary::LoadedPath(const void* /*symbol*/) const
{
    if (m_handle == nullptr) {
        return std::string();
    }
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(m_handle), path, sizeof path);
    // A name that fills the whole buffer was cut, so it counts as unknown instead of being
    // returned in part.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

const char* KovHostLibrary::PluginFileName()
{
    return "KovAudioServerPlugin.dll";
}

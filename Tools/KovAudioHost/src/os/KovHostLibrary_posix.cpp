/*
 * Holds at most one shared library, loaded with dlopen, and looks up its exports with dlsym.
 * m_handle is the whole state: Symbol and LoadedPath give a result only between a successful Open
 * and the next Close, and an address taken from Symbol must not be used once the library is
 * unloaded.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "KovHostLibrary.h"

KovHostLibrary::~KovHostLibrary()
{
    Close();
}

int KovHostLibrary::Open(const std::string& path, std::string* error)
{
    Close();
    // RTLD_NOW: a missing dependency fails here, not in the middle of a session.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "dlopen failed";
        return -1;
    }
    return 0;
}

void* KovHostLibrary::Symbol(const char* name, std::string* error) const
{
    if (m_handle == nullptr) {
        *error = "library not open";
        return nullptr;
    }
    // Clears an older dlerror text, so that the reason read after a null result belongs to this
    // lookup.
    dlerror();
    void* address = dlsym(m_handle, name);
    if (address == nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : std::string("no symbol ") + name;
    }
    return address;
}

void KovHostLibrary::Close()
{
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

std::string KovHostLibrary::LoadedPath(const void* symbol) const
{
    Dl_info info{};
    if (m_handle == nullptr || symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    char resolved[PATH_MAX];
    // If the path cannot be resolved, the loader's own name for the file is returned as it stands.
    return realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
}

const char* KovHostLibrary::PluginFileName()
{
    return "libKovAudioServerPlugin.so";
}

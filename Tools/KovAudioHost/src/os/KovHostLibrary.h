// A shared library loaded by path at run time, and the lookup of its exports.
// One implementation per OS (KovHostLibrary_posix.cpp; a _windows twin).
#ifndef KOV_HOST_LIBRARY_H
#define KOV_HOST_LIBRARY_H

#include <string>

class KovHostLibrary {
public:
    KovHostLibrary() = default;
    ~KovHostLibrary();  // closes the library if open
    KovHostLibrary(const KovHostLibrary&) = delete;
    KovHostLibrary& operator=(const KovHostLibrary&) = delete;

    // 0, or -1 with the loader's reason in *error.
    int Open(const std::string& path, std::string* error);
    // The address of an exported symbol, or null (reason in *error).
    void* Symbol(const char* name, std::string* error) const;
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    // The absolute path of the file the loader actually mapped (links and
    // relative parts resolved), found from one of its exports; empty when
    // the OS does not tell.
    std::string LoadedPath(const void* symbol) const;

    // The plug-in's file name on this OS ("libKovAudioServerPlugin.so").
    static const char* PluginFileName();

private:
    void* m_handle = nullptr;  // OS handle; owned
};

#endif  // KOV_HOST_LIBRARY_H

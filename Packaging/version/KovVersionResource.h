// The VERSIONINFO resource of a Windows DLL or EXE, read the way Explorer
// reads it (GetFileVersionInfo, VerQueryValue, language 0409 code page 04B0).
#ifndef KOV_VERSION_RESOURCE_H
#define KOV_VERSION_RESOURCE_H

#include <string>

struct KovVersionResource {
    unsigned fixed[4] = {0, 0, 0, 0};  // VS_FIXEDFILEINFO file version, most significant first
    std::string productName;
    std::string productVersion;
    std::string fileVersion;
    std::string fileDescription;
    std::string originalFilename;
};

// 0 and *out filled, or -1 when the file has no readable version resource.
int KovReadVersionResource(const std::wstring& path, KovVersionResource* out);

// Empty when the resource names the product and describes the file, and both
// its version strings and its fixed file version are `version` ("1.2.3");
// otherwise what is wrong.
std::string KovCheckVersionResource(const KovVersionResource& r, const std::string& version);

#endif  // KOV_VERSION_RESOURCE_H

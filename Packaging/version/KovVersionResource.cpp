/*
 * Reads the version block of a DLL or EXE through the Win32 version API and judges it against an
 * expected version. KovReadVersionResource loads the whole block into a local buffer; the pointers
 * VerQueryValueW hands back point into that buffer, so Utf8 copies each string out before the
 * buffer goes. KovCheckVersionResource works on the filled struct alone and opens no file.
 */
#include "KovVersionResource.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text, unsigned chars)
{
    if (text == nullptr || chars == 0) {
        return std::string();
    }
    // VerQueryValue counts the terminating zero.
    const int n = static_cast<int>(chars) - (text[chars - 1] == L'\0' ? 1 : 0);
    // The first call only measures. A value that is just the terminator gives n = 0, for which the
    // call returns 0, and the result is an empty string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, n, &out[0], bytes, nullptr, nullptr);
    }
    return out;
}

std::string StringValue(const std::vector<unsigned char>& block, const wchar_t* name)
{
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT chars = 0;
    // An absent string is no read failure: it comes back empty, and the check decides whether that
    // matters.
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &chars)) {
        return std::string();
    }
    return Utf8(static_cast<const wchar_t*>(value), chars);
}

}  // namespace

int KovReadVersionResource(const std::wstring& path, KovVersionResource* out)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return -1;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return -1;
    }
    void* fixed = nullptr;
    UINT fixedLen = 0;
    if (!VerQueryValueW(block.data(), L"\\", &fixed, &fixedLen) || fixedLen < sizeof(VS_FIXEDFILEINFO)) {
        return -1;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    // Each DWORD packs two 16-bit parts: dwFileVersionMS 0x00010002 gives 1 and 2.
    out->fixed[0] = HIWORD(info->dwFileVersionMS);
    out->fixed[1] = LOWORD(info->dwFileVersionMS);
    out->fixed[2] = HIWORD(info->dwFileVersionLS);
    out->fixed[3] = LOWORD(info->dwFileVersionLS);
    out->productName = StringValue(block, L"ProductName");
    out->productVersion = StringValue(block, L"ProductVersion");
    out->fileVersion = StringValue(block, L"FileVersion");
    out->fileDescription = StringValue(block, L"FileDescription");
    out->originalFilename = StringValue(block, L"OriginalFilename");
    return 0;
}

std::string KovCheckVersionResource(const KovVersionResource& r, const std::string& version)
{
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%u.%u.%u", r.fixed[0], r.fixed[1], r.fixed[2]);
    if (r.productName.empty()) {
        return "no ProductName";
    }
    if (r.fileDescription.empty()) {
        return "no FileDescription";
    }
    if (r.fileVersion != version) {
        return "FileVersion '" + r.fileVersion + "', expected " + version;
    }
    if (r.productVersion != version) {
        return "ProductVersion '" + r.productVersion + "', expected " + version;
    }
    if (fixed != version || r.fixed[3] != 0) {
        return std::string("fixed file version ") + fixed + "." + std::to_string(r.fixed[3]) + ", expected " + version +
               ".0";
    }
    return std::string();
}

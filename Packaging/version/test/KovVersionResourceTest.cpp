// Every DLL and EXE that ships carries the tree's version in its resource.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "KovAudioServerVersion.h"
#include "KovVersionResource.h"

namespace {

// The folder of this test program, where the build puts every DLL and EXE.
std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH] = {};
    // A null module means the running program. n excludes the terminator, so the string built from
    // it carries no trailing zero.
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    // Keeps the trailing separator, so a file name can be appended directly. Without any
    // separator, npos + 1 wraps to 0 and the folder is empty.
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

struct ShippedFile {
    const wchar_t* name;
    const char* description;
};

// The descriptions are compared exactly with the resources, so a change of wording has to be made
// in both places. The host program is listed only when the build defines KOV_VERSION_CHECK_HOST.
const ShippedFile kShipped[] = {
    {L"KovAudioServerPlugin.dll", "Kov audio server plug-in"},
    {L"KovHostRuntime.dll", "Kov host runtime: messages, logger, sleep, policy"},
    {L"KovAudioCodec.dll", "Kov audio codec library: PCM and Opus"},
    {L"KovAudioResample.dll", "Kov audio resampler library"},
    {L"ringbridge64.dll", "ringbridge64: shared wave rings of the session audio devices"},
    {L"KovAuidoServerDevice.dll", "Kov audio server device library"},
#ifdef KOV_VERSION_CHECK_HOST
    {L"kov-audio-host.exe", "Kov audio server host simulator"},
#endif
};

TEST(KovVersionResource, EveryShippedFileCarriesTheVersion)
{
    for (const ShippedFile& f : kShipped) {
        const std::wstring path = OwnFolder() + f.name;
        KovVersionResource r;
        // An unreadable file ends the whole test here, since the checks below would only see empty
        // fields; a wrong value in a readable file lets the loop go on to the next one.
        ASSERT_EQ(0, KovReadVersionResource(path, &r)) << std::string(path.begin(), path.end());
        EXPECT_EQ("", KovCheckVersionResource(r, KOV_AUDIO_SERVER_VERSION)) << r.originalFilename;
        EXPECT_EQ("Kov audio server", r.productName);
        EXPECT_EQ(f.description, r.fileDescription);
        // Widening char by char is enough because the names in the table are ASCII.
        EXPECT_EQ(std::wstring(f.name), std::wstring(r.originalFilename.begin(), r.originalFilename.end()));
    }
}

// Starts from a resource that passes, then spoils one field per case, so each expected message can
// come only from the check for that field.
TEST(KovVersionResource, CheckNamesWhatIsWrong)
{
    KovVersionResource good;
    good.fixed[0] = 1;
    good.fixed[1] = 2;
    good.fixed[2] = 3;
    good.productName = "Kov audio server";
    good.productVersion = "1.2.3";
    good.fileVersion = "1.2.3";
    good.fileDescription = "d";
    EXPECT_EQ("", KovCheckVersionResource(good, "1.2.3"));

    struct Case {
        // A plain function pointer suffices, as the lambdas below capture nothing.
        void (*spoil)(KovVersionResource*);
        const char* problem;
    };
    const Case cases[] = {
        {[](KovVersionResource* r) { r->productName.clear(); }, "no ProductName"},
        {[](KovVersionResource* r) { r->fileDescription.clear(); }, "no FileDescription"},
        {[](KovVersionResource* r) { r->fileVersion = "1.2.4"; }, "FileVersion '1.2.4', expected 1.2.3"},
        {[](KovVersionResource* r) { r->productVersion = "1.2"; }, "ProductVersion '1.2', expected 1.2.3"},
        {[](KovVersionResource* r) { r->fixed[2] = 0; }, "fixed file version 1.2.0.0, expected 1.2.3.0"},
        {[](KovVersionResource* r) { r->fixed[3] = 7; }, "fixed file version 1.2.3.7, expected 1.2.3.0"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one spoiled field from leaking into the next.
        KovVersionResource r = good;
        c.spoil(&r);
        EXPECT_EQ(c.problem, KovCheckVersionResource(r, "1.2.3"));
    }
    // For a file that does not exist the size query returns 0, which the reader turns into -1.
    KovVersionResource none;
    EXPECT_EQ(-1, KovReadVersionResource(OwnFolder() + L"no-such-file.dll", &none));
}

}  // namespace

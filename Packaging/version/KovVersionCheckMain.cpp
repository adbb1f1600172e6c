// kov-version-check VERSION FILE...: prints the version resource of each DLL
// or EXE and exits 1 when one is missing or does not carry VERSION.
#include <windows.h>

#include <cstdio>
#include <string>

#include "KovVersionResource.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kov-version-check VERSION FILE...\n");
        return 2;
    }
    char version[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, version, sizeof version - 1, nullptr, nullptr);
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        KovVersionResource r;
        std::string problem;
        if (KovReadVersionResource(argv[i], &r) != 0) {
            problem = "no version resource";
        } else {
            problem = KovCheckVersionResource(r, version);
        }
        std::printf("%ls: %s %s, file %s (%u.%u.%u.%u), \"%s\", %s%s\n", argv[i], r.productName.c_str(),
                    r.productVersion.c_str(), r.fileVersion.c_str(), r.fixed[0], r.fixed[1], r.fixed[2], r.fixed[3],
                    r.fileDescription.c_str(), r.originalFilename.c_str(),
                    problem.empty() ? "" : (": FAIL: " + problem).c_str());
        failed += problem.empty() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}

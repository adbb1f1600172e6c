// A scratch file of the running test, opened for reading and writing and
// removed when it goes (std::tmpfile cannot create one everywhere, e.g. under
// Wine). Its name holds the process id and the test's name.
#ifndef KOV_TEST_SCRATCH_H
#define KOV_TEST_SCRATCH_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KovTestProcess.h"

struct KovTestScratch {
    explicit KovTestScratch(const char* prefix)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = ::testing::TempDir() + prefix + std::to_string(KovTestProcessId()) + "_" + info->name();
        file = std::fopen(path.c_str(), "w+b");
    }
    ~KovTestScratch()
    {
        if (file != nullptr) {
            std::fclose(file);
        }
        std::remove(path.c_str());
    }
    KovTestScratch(const KovTestScratch&) = delete;
    KovTestScratch& operator=(const KovTestScratch&) = delete;

    std::string path;
    FILE* file = nullptr;
};

#endif  // KOV_TEST_SCRATCH_H

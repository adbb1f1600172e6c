// Helpers of the shared region tests.
#ifndef KOV_SHM_REGION_TEST_SUPPORT_H
#define KOV_SHM_REGION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KovShmRegion.h"
#include "KovWaveResult.h"
#include "RingBridgeTestNamespace.h"

namespace kovtest {

// "/<test namespace>_r<rest>": names of this test process only.
inline std::string Object(const std::string& rest)
{
    return "/" + kovtest::TestNamespace() + "_r" + rest;
}

// Regions are never unmapped; the test keeps their records until exit.
inline std::vector<std::unique_ptr<KovShmRegion>> g_regions;

inline KovShmRegion* MustOpen(const std::string& name, std::size_t size, bool expectCreated)
{
    KovShmRegion* region = nullptr;
    bool created = !expectCreated;
    EXPECT_EQ(kKovWaveOk, KovShmRegion::Open(name, size, &region, &created)) << name;
    EXPECT_EQ(expectCreated, created) << name;
    g_regions.emplace_back(region);
    return region;
}

}  // namespace kovtest

#endif  // KOV_SHM_REGION_TEST_SUPPORT_H

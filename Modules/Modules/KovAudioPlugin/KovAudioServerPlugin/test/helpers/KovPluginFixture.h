// The set-up every ring-mode plug-in test starts from: the process's own ring
// namespace and a published policy with every switch on.
#ifndef KOV_PLUGIN_FIXTURE_H
#define KOV_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include "KovTestSession.h"

class KovPluginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KovTestUseOwnRingNamespace();
        KovTestPublishPolicy(1, 1, 1);
    }
};

#endif  // KOV_PLUGIN_FIXTURE_H

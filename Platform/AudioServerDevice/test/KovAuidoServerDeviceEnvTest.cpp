/*
 * Checks how the device library picks its mode from KOV_AUDIO_DEVICE_MODE or from the setter. The
 * child process of a case prepares the environment, loads the device and exits with 10 plus the
 * mode, which the parent compares. The offset of 10 keeps the answer apart from the usual exit
 * codes 0 and 1.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "KovAuidoServerDevice.h"

// The mode default is read from the environment once per process, so each case
// runs in a fresh child process of its own (a "threadsafe" death test re-executes
// the test binary).
namespace {

void SetEnv(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

int LoadedMode()
{
    // Needs a defined start value, because Load stores the flag just when it differs.
    bool mode = false;
    KovAuidoServerDeviceLoad(nullptr, &mode);
    return mode ? 1 : 0;
}

class KovAuidoServerDeviceEnvTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KovAuidoServerDeviceEnvTest, EnvironmentOneSelectsDeviceMode)
{
    EXPECT_EXIT(
        {
            SetEnv("KOV_AUDIO_DEVICE_MODE", "1");
            std::exit(10 + LoadedMode());
        },
        ::testing::ExitedWithCode(11), "");
}

TEST_F(KovAuidoServerDeviceEnvTest, OtherValuesSelectRingMode)
{
    // The match is exact, so "1 " with a trailing space does not count as "1".
    for (const char* value : {static_cast<const char*>(nullptr), "0", "", "2", "yes", "1 "}) {
        SCOPED_TRACE(value != nullptr ? value : "(unset)");
        EXPECT_EXIT(
            {
                SetEnv("KOV_AUDIO_DEVICE_MODE", value);
                std::exit(10 + LoadedMode());
            },
            ::testing::ExitedWithCode(10), "");
    }
}

TEST_F(KovAuidoServerDeviceEnvTest, EnvironmentIsReadOnce)
{
    // The first load fixes mode 0, so the sum stays 10; a second read of the environment would
    // give 11.
    EXPECT_EXIT(
        {
            SetEnv("KOV_AUDIO_DEVICE_MODE", nullptr);
            const int first = LoadedMode();
            SetEnv("KOV_AUDIO_DEVICE_MODE", "1");
            std::exit(10 + first + LoadedMode());
        },
        ::testing::ExitedWithCode(10), "");
}

TEST_F(KovAuidoServerDeviceEnvTest, SetterOverridesEnvironment)
{
    EXPECT_EXIT(
        {
            SetEnv("KOV_AUDIO_DEVICE_MODE", "1");
            KovAuidoServerDeviceSetDriverMode(0);
            std::exit(10 + LoadedMode());
        },
        ::testing::ExitedWithCode(10), "");
}

}  // namespace

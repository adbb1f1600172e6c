// The load report's figures: the plug-in's CPU over the same span as the
// process's, and a peak never below a sample.
#include <gtest/gtest.h>

#include "KovHostLoadReport.h"

namespace {

TEST(KovHostLoadFacts, PluginSecondsCountOnlyTheSpanFromTheLastConnect)
{
    KovHostLoadFacts f;
    f.sessions = 2;
    // Two sessions whose play threads had run 3 s and 1 s before the last
    // connect and 5 s and 3 s at the end of playing.
    f.AddPluginBase(3.0, 0.5);
    f.AddPluginBase(1.0, 0.0);
    f.AddPluginTotal(5.0, 1.5);
    f.AddPluginTotal(3.0, 1.0);
    EXPECT_DOUBLE_EQ(4.0, f.pluginPlaySeconds);
    EXPECT_DOUBLE_EQ(2.0, f.pluginRecordSeconds);
}

TEST(KovHostLoadFacts, ThePeakIsNeverBelowASampleTakenOnTheWay)
{
    KovHostLoadFacts f;
    f.sessions = 1;
    f.BeforeLoad();
    f.Loaded();
    f.Played();
    // A sample far above anything this process reaches.
    f.residentPlayed = 1ull << 50;
    f.Ended();
    EXPECT_EQ(1ull << 50, f.peakResident);
    KovHostLoadFacts g;
    g.BeforeLoad();
    g.Ended();
    EXPECT_GE(g.peakResident, g.residentBeforeLoad);
    EXPECT_GT(g.peakResident, 0u);
}

}  // namespace

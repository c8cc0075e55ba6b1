// The switches' own rules, where no block of the processor could show them.
#include "plugin/processor/FreezeReleaseSwitches.h"

#include <gtest/gtest.h>

namespace {

// A re-capture asked for (Freeze off and on inside one gesture) while Freeze
// reads off at a block's start waits while a cloud sounds, for the block
// after the engine switched Freeze on again; without a cloud it is dropped,
// and a restart drops it too.
TEST(FreezeReleaseSwitches, ARecaptureAskedForWithFreezeOffWaitsOnlyForASoundingCloud)
{
    struct Case
    {
        char const* name;
        bool restart;
        bool sounding;
        bool recaptures;
    };
    Case const cases[] = {
        { "a cloud sounds", false, true, true },
        { "no cloud", false, false, false },
        { "restarted before the block", true, true, false },
    };
    for (auto const& c : cases)
    {
        qw::strata::FreezeReleaseSwitches switches;
        EXPECT_TRUE(switches.beginBlock(true, false).capture) << c.name << ": Freeze switched on";
        switches.freezeGestureChanged(true);
        switches.freezeChanged(0.0f);
        switches.freezeGestureChanged(false);
        if (c.restart)
            switches.restart(false);
        auto const off = switches.beginBlock(false, c.sounding);
        EXPECT_FALSE(off.capture) << c.name;
        EXPECT_FALSE(off.release) << c.name;
        switches.endBlock(true);
        EXPECT_EQ(switches.beginBlock(true, true).capture, c.recaptures) << c.name;
        EXPECT_FALSE(switches.beginBlock(true, true).capture) << c.name << ": taken once";
    }
}

}

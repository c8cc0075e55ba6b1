/*
 * Pins the default state of the description types and of the scene and updater snapshots, so a
 * change to a default initialiser shows up here. It also checks how a Control's callables and
 * containers behave on copy and on move, and that the display-name hook on ControlActivity
 * defaults to returning no override.
 */
#include "plugin/spec/EditorSpec.h"
#include "plugin/spec/ProcessorInterfaces.h"

#include <gtest/gtest.h>

namespace {

using qw::spec::Control;

// Fills every callable and container, so the copy and move checks can see each one carried over or
// emptied.
Control controlWithEverything()
{
    Control c;
    c.id = "aloft.movement.mode";
    c.choices = { "a", "b" };
    c.setter = [](int) {};
    c.getter = [] { return 1; };
    c.liveProportion = [] { return 0.25f; };
    c.contextualRange = [](double v, double) { return juce::Range<double>(v, v); };
    c.symbols = { qw::spec::ChoiceSymbol::saw };
    return c;
}

TEST(EditorSpec, DefaultsAreTheNeutralDescription)
{
    Control c;
    EXPECT_EQ(c.widget, qw::spec::Widget::knob);
    EXPECT_EQ(c.slot, qw::spec::Slot::leftColumn);
    EXPECT_EQ(c.order, 0);
    EXPECT_FALSE(c.neutralValue.has_value());
    EXPECT_FALSE(c.engageOnly || c.vertical || c.reversed || c.placeholderWhenHidden || c.logarithmic);

    qw::spec::EditorSpec spec;
    EXPECT_EQ(spec.centreKind, 0);
    EXPECT_EQ(spec.presetBarMode, 0);
    EXPECT_TRUE(spec.controls.empty());
    EXPECT_FALSE(spec.microphoneWorkspace.enabled);
    // Twelve floats expected to hold ones at indices 0, 4 and 8 and zeros at the other nine; the
    // zeros are checked through their sum.
    auto const& m = spec.microphoneWorkspace.stageTransform;
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[4], 1.0f);
    EXPECT_EQ(m[8], 1.0f);
    EXPECT_EQ(m[1] + m[2] + m[3] + m[5] + m[6] + m[7] + m[9] + m[10] + m[11], 0.0f);
    EXPECT_EQ(spec.microphoneWorkspace.stageMargin, 0.0f);
}

TEST(EditorSpec, CopyKeepsCallablesAndMoveEmptiesTheSource)
{
    Control source = controlWithEverything();
    Control copy = source;
    ASSERT_TRUE(copy.setter && copy.getter && copy.liveProportion && copy.contextualRange);
    EXPECT_EQ(copy.getter(), 1);
    EXPECT_EQ(copy.symbols.size(), 1u);
    EXPECT_TRUE(source.getter);

    // The assertions after the move expect the moved-from control to have empty callables, id,
    // choices and symbols, so code relying on Control's move has to leave it that way.
    Control moved = std::move(source);
    EXPECT_EQ(moved.liveProportion(), 0.25f);
    EXPECT_FALSE(source.setter || source.getter || source.liveProportion || source.contextualRange);
    EXPECT_TRUE(source.id.isEmpty());
    EXPECT_TRUE(source.choices.isEmpty());
    EXPECT_TRUE(source.symbols.empty());
}

TEST(EditorSpec, ControlDisplayNameDefaultsToNoOverride)
{
    // Overrides only these four queries, so controlDisplayName keeps its default, which returns an
    // empty string for any id.
    struct Activity : qw::spec::ControlActivity
    {
        bool isControlActive(juce::String const&) const override { return true; }
        bool isControlEffective(juce::String const&) const override { return true; }
        bool isControlVisible(juce::String const&) const override { return true; }
        std::optional<juce::Range<double>> controlValueLimits(juce::String const&) const override { return {}; }
    } activity;
    EXPECT_TRUE(activity.controlDisplayName("aloft.grain.length.val").isEmpty());
}

TEST(MicrophoneScene, DefaultIsABlankSceneWithOneSlotInUse)
{
    qw::spec::MicrophoneScene scene;
    EXPECT_EQ(scene.microphoneCount, 1u);
    EXPECT_EQ(scene.targetCount, 0u);
    EXPECT_EQ(scene.modelCount, 0u);
    EXPECT_EQ(scene.selectedMicrophoneId, "M1");
    EXPECT_EQ(scene.roomMax.z, 1.0f);
    EXPECT_TRUE(scene.microphones[0].autoAim);
    EXPECT_TRUE(scene.microphones[0].extraFlag);
    EXPECT_FALSE(scene.microphones[0].muted);
}

TEST(UpdaterViewSnapshot, DefaultIsUnseenNotifyIdle)
{
    qw::spec::UpdaterViewSnapshot s;
    EXPECT_EQ(s.sequence, 0u);
    EXPECT_EQ(s.mode, qw::spec::UpdaterMode::notify);
    EXPECT_EQ(s.state, qw::spec::UpdaterState::idle);
    EXPECT_EQ(s.rowCount, 0u);
    // rows holds 64 entries even while rowCount is 0, and entries default to an empty product id
    // down to the last one.
    EXPECT_EQ(s.rows.size(), 64u);
    EXPECT_TRUE(s.rows[63].productId.isEmpty());
}

}

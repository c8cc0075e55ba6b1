// The save dialog's membership tree on the product's processor.
#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/ParameterPreset.h"
#include "plugin/ui/presets/PresetParameterTree.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {

using Tree = qw::ui::PresetParameterTree;

// Flattens an item's subtree into one string so a single comparison checks both order and nesting.
// A parameter item gives only its key, and a group gives its key followed by its children in
// brackets, separated by spaces. A group g holding parameters a and b gives "g[a b]", and an empty
// group gives "g[]".
std::string shape(Tree::Item& item)
{
    std::string out = item.key.toStdString();
    if (item.isParameter)
        return out;
    out += "[";
    for (int i = 0; i < item.getNumSubItems(); ++i)
        out += (i > 0 ? " " : "") + shape(*item.subItem(i));
    return out + "]";
}

// Searches only the rows the view has built and returns the first whose item key matches, or
// nullptr when none does. Callers assert the result before use, and tests that look rows up call
// showAll first.
Tree::Row* rowFor(Tree& tree, juce::String const& key)
{
    for (auto* row : tree.liveRows())
        if (row->item.key == key)
            return row;
    return nullptr;
}

// Gives each test a fresh processor and a tree over it, so ticks, open states and the movement
// mode never carry over between tests.
struct TreeTest : ::testing::Test
{
    qw::strata::AloftProcessor processor;
    // Declared after processor, so the processor is constructed before the tree that takes it. The
    // tree starts from the processor's default preset membership.
    std::unique_ptr<Tree> tree = std::make_unique<Tree>(processor, processor, qw::core::ParameterPreset::defaults(processor));

    // Opens every group at every depth, sizes the tree, shows it and then waits for the rows to be
    // made.
    void showAll()
    {
        // Held in a std::function because the lambda calls itself, and a plain auto lambda cannot
        // name itself.
        std::function<void(Tree::Item&)> open = [&](Tree::Item& item) {
            item.setOpen(true);
            for (int i = 0; i < item.getNumSubItems(); ++i)
                open(*item.subItem(i));
        };
        open(tree->rootItem());
        // Keeps the starting width of 294 but makes the view far taller than its starting 224, so
        // the fully opened tree fits.
        tree->setBounds(0, 0, 294, 4000);
        tree->setVisible(true);
        qw::test::pumpMessages(50); // the view makes its rows asynchronously
    }
    // Takes a plain mode value and converts it through the parameter's own range, so 0.0f and 1.0f
    // name modes rather than normalised positions.
    void setMode(float plain)
    {
        auto* mode = processor.parameterState.getParameter("aloft.movement.mode");
        mode->setValueNotifyingHost(mode->convertTo0to1(plain));
    }
};

TEST_F(TreeTest, ShapeFollowsTheParameterGroupsWithPolicyGroupsAtTheRoot)
{
    EXPECT_EQ(tree->getComponentID(), "qw.user-presets.parameters");
    EXPECT_EQ(tree->getName(), "Parameters saved in this preset");
    // Before showAll the tree keeps its constructed size of 294 by 224, with the root item hidden
    // so its groups show as top-level rows.
    EXPECT_EQ(tree->getWidth(), 294);
    EXPECT_EQ(tree->getHeight(), 224);
    EXPECT_FALSE(tree->isRootItemVisible());
    // The expected string fixes the grouping. Groups follow the processor's parameter groups in
    // order, and aloft_grain_position holds only its variation parameter. The policy group
    // preset-group:Outputs, holding common.mix, sits last at the root.
    EXPECT_EQ(shape(tree->rootItem()),
              "parameters["
              "aloft_grain[aloft_grain_position[aloft.grain.position.var] "
              "aloft_grain_length[aloft.grain.length.val aloft.grain.length.var] "
              "aloft_grain_pitch[aloft.grain.pitch.val aloft.grain.pitch.var] aloft.grain.reverse] "
              "aloft_filter[aloft_filter_frequency[aloft.filter.frequency.val aloft.filter.frequency.var] "
              "aloft_filter_q[aloft.filter.q.val aloft.filter.q.var]] "
              "aloft_stereo[aloft_stereo_offset[aloft.stereo.offset.val aloft.stereo.offset.var] aloft.stereo.width] "
              "aloft_cloud[aloft.cloud.grains aloft.cloud.jitter aloft.cloud.dropout] "
              "aloft_capture[aloft.capture.length aloft.capture.offset aloft.capture.lookahead] "
              "aloft_attack[aloft.attack.threshold aloft.attack.cooldown] "
              "aloft_transition[aloft.transition.crossfade aloft.transition.fade-in aloft.transition.fade-out] "
              "aloft_movement[aloft.movement.mode aloft.movement.start aloft.movement.target aloft.movement.centre "
              "aloft.movement.decay aloft.movement.shape aloft.movement.width aloft.movement.period] "
              "preset-group:Outputs[common.mix]]");

    showAll();
    struct Case
    {
        char const* key;
        char const* text;
    };
    // Labels need not echo the tail of the key: aloft.movement.shape reads Waveform, and the
    // policy group shows only the part after its prefix.
    Case const cases[] = { { "aloft.grain.length.val", "Value" }, { "aloft.grain.length.var", "Variation" },
                           { "aloft.movement.mode", "Mode" },     { "aloft.movement.shape", "Waveform" },
                           { "aloft.grain.reverse", "Reverse" },  { "preset-group:Outputs", "Outputs" },
                           { "aloft_grain", "Grain" } };
    for (auto const& c : cases)
    {
        auto* row = rowFor(*tree, c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(row->getButtonText(), c.text) << c.key;
        EXPECT_EQ(row->getComponentID(), juce::String("qw.preset-membership.") + c.key);
    }
    // common.mix is checked apart from the cases, to show that a parameter row is enabled and
    // ticked under the default membership.
    auto* mix = rowFor(*tree, "common.mix");
    ASSERT_NE(mix, nullptr);
    EXPECT_TRUE(mix->isEnabled()) << "parameter rows are clickable";
    EXPECT_TRUE(mix->getToggleState());
}

TEST_F(TreeTest, CountsStatusesAndGroupClicks)
{
    showAll();
    auto* movement = rowFor(*tree, "aloft_movement");
    auto* grain = rowFor(*tree, "aloft_grain");
    auto* start = rowFor(*tree, "aloft.movement.start");
    ASSERT_TRUE(movement && grain && start);
    EXPECT_FALSE(start->getToggleState()) << "movement rows start unticked";
    EXPECT_EQ(start->getTooltip(), "Preserved when loading this preset");
    EXPECT_EQ(grain->getTooltip(), "Included in this preset");
    // counts() pairs the ticked rows of a group with its available rows. Under the starting mode
    // four movement rows are available and none is ticked.
    EXPECT_TRUE(grain->getToggleState());
    // Approach mode: target and decay available, centre, shape, width, period not.
    EXPECT_EQ(movement->item.counts(), std::make_pair(0, 4));

    // Ticking one of the four available rows leaves the group partly ticked. The group's own
    // toggle is on only when all its available rows are, so here it reads off and shows the
    // partial tooltip.
    start->click();
    EXPECT_TRUE(start->getToggleState());
    EXPECT_EQ(movement->getTooltip(), "Some parameters selected");
    EXPECT_FALSE(movement->getToggleState());

    // A click on a partly ticked group ticks every available row, taking (1, 4) to (4, 4). A
    // second click clears them all to (0, 4). Unavailable rows count in neither number.
    movement->click();
    EXPECT_EQ(movement->item.counts(), std::make_pair(4, 4));
    EXPECT_EQ(movement->getTooltip(), "Included in this preset");
    movement->click();
    EXPECT_EQ(movement->item.counts(), std::make_pair(0, 4));
    EXPECT_EQ(movement->getTooltip(), "Preserved when loading this preset");

    auto* centre = rowFor(*tree, "aloft.movement.centre");
    ASSERT_NE(centre, nullptr);
    EXPECT_FALSE(centre->isEnabled());
    EXPECT_EQ(centre->getTooltip(), "Unavailable in the current mode");
    // The disabled row ignores the click, so the unavailable centre row stays unticked.
    centre->click();
    EXPECT_FALSE(centre->item.checked) << "an unavailable row keeps its tick";
}

TEST_F(TreeTest, KeysOpenAndCloseGroupsWithoutModifiersAndReturnClicksEnabledRows)
{
    showAll();
    auto* movement = rowFor(*tree, "aloft_movement");
    auto* start = rowFor(*tree, "aloft.movement.start");
    auto* centre = rowFor(*tree, "aloft.movement.centre");
    auto* length = rowFor(*tree, "aloft.grain.length.val");
    ASSERT_TRUE(movement && start && centre && length);

    // Return: an enabled row is clicked; a disabled one (centre, outside LFO
    // mode) is not, and Space clicks nothing.
    EXPECT_FALSE(start->keyPressed(juce::KeyPress(' ')));
    // Space returned false and changed nothing. Return below toggles the row and reports the key
    // as handled.
    EXPECT_FALSE(start->item.checked);
    EXPECT_TRUE(start->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(start->item.checked);
    // Return on a group row acts as a click on it. With start already ticked the group is partial,
    // so all four available rows become ticked.
    EXPECT_TRUE(movement->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(movement->item.counts(), std::make_pair(4, 4)) << "a group row ticks its rows";
    EXPECT_FALSE(centre->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(centre->item.checked);

    // Right and Left open and close a group row, and only without Shift, Ctrl
    // or Alt; a parameter row has nothing to open.
    EXPECT_FALSE(length->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    // Closes the group so the first case starts closed. The cases then run in order on the same
    // row, each starting from the open state the one before it left.
    movement->item.setOpen(false);
    struct Case
    {
        char const* name;
        int key;
        juce::ModifierKeys modifiers;
        bool handled;
        bool openAfter;
    };
    // A refused key leaves the state alone. The three modified Right presses keep the group closed
    // and plain Right opens it. The modified Left presses keep it open and plain Left closes it
    // again.
    Case const cases[] = {
        { "Shift+Right", juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, false, false },
        { "Ctrl+Right", juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier, false, false },
        { "Alt+Right", juce::KeyPress::rightKey, juce::ModifierKeys::altModifier, false, false },
        { "Right", juce::KeyPress::rightKey, {}, true, true },
        { "Shift+Left", juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, false, true },
        { "Alt+Left", juce::KeyPress::leftKey, juce::ModifierKeys::altModifier, false, true },
        { "Left", juce::KeyPress::leftKey, {}, true, false },
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(movement->keyPressed(juce::KeyPress(c.key, c.modifiers, 0)), c.handled) << c.name;
        EXPECT_EQ(movement->item.isOpen(), c.openAfter) << c.name;
    }
}

TEST_F(TreeTest, APartlyTickedGroupShowsADashInItsBox)
{
    showAll();
    auto* movement = rowFor(*tree, "aloft_movement");
    auto* start = rowFor(*tree, "aloft.movement.start");
    ASSERT_TRUE(movement && start);
    // The box side s is the row height capped at 13, and the dash is expected to be half the box
    // wide and two pixels high around the row's middle. For example, a 24-pixel row gives s = 13
    // and a dash at (6, 11) of 6 by 2, which is twelve pixels.
    int const h = movement->getHeight();
    int const s = std::min(h, 13);
    juce::Rectangle<int> const dash(s / 4 + 3, h / 2 - 1, s / 2, 2);
    auto dashInk = [&] {
        // Paints the row onto white, so only drawn ink falls below brightness 0.25.
        juce::Image image(juce::Image::RGB, movement->getWidth(), h, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        movement->paintEntireComponent(g, false);
        int dark = 0;
        for (int y = dash.getY(); y < dash.getBottom(); ++y)
            for (int x = dash.getX(); x < dash.getRight(); ++x)
                dark += image.getPixelAt(x, y).getBrightness() < 0.25f ? 1 : 0;
        return dark;
    };
    EXPECT_EQ(movement->item.counts(), std::make_pair(0, 4));
    EXPECT_EQ(dashInk(), 0) << "nothing ticked: an empty box";
    start->click();
    EXPECT_EQ(movement->item.counts(), std::make_pair(1, 4));
    EXPECT_FALSE(movement->getToggleState());
    // Every pixel of the dash rectangle must be dark, so a thinner or shifted dash fails.
    EXPECT_EQ(dashInk(), dash.getWidth() * dash.getHeight()) << "some ticked: the dash fills its rectangle";
}

TEST_F(TreeTest, ModeChangeSwapsAvailabilityWithinOneTickAndUnavailableRowsStayOut)
{
    showAll();
    auto* target = rowFor(*tree, "aloft.movement.target");
    auto* centre = rowFor(*tree, "aloft.movement.centre");
    ASSERT_TRUE(target && centre);
    // Ticks target while it is available, so the later mode change can show that lost availability
    // hides a tick without clearing it.
    target->click();
    ASSERT_TRUE(target->getToggleState());
    EXPECT_TRUE(tree->collect().contains("aloft.movement.target"));

    setMode(1.0f);
    // Calls the timer callback directly instead of waiting for the timer, so availability is
    // checked after exactly one tick.
    tree->timerCallback();
    for (char const* id : { "aloft.movement.target", "aloft.movement.decay" })
        EXPECT_FALSE(rowFor(*tree, id)->isEnabled()) << id;
    for (char const* id : { "aloft.movement.centre", "aloft.movement.shape", "aloft.movement.width", "aloft.movement.period" })
        EXPECT_TRUE(rowFor(*tree, id)->isEnabled()) << id;
    EXPECT_FALSE(target->getToggleState()) << "drawn unticked";
    EXPECT_TRUE(target->item.checked) << "but keeps its tick";
    // collect() leaves out the masked target even though its tick is kept.
    EXPECT_FALSE(tree->collect().contains("aloft.movement.target"));

    // A group click in the new mode ticks the rows available now, centre among them. The group
    // then reads as fully included even though target is masked.
    rowFor(*tree, "aloft_movement")->click();
    EXPECT_TRUE(centre->item.checked);
    EXPECT_EQ(rowFor(*tree, "aloft_movement")->getTooltip(), "Included in this preset");

    setMode(0.0f);
    tree->timerCallback();
    EXPECT_TRUE(target->getToggleState()) << "ticked again once available";
    EXPECT_TRUE(tree->collect().contains("aloft.movement.target"));
    // Back in the first mode, target's kept tick counts again. Centre's tick, given in the other
    // mode, is now masked and left out.
    EXPECT_FALSE(tree->collect().contains("aloft.movement.centre"));

    // After shutdown the tree reports no ids and keeps no live rows.
    tree->shutdown();
    EXPECT_TRUE(tree->collect().isEmpty());
    EXPECT_TRUE(tree->liveRows().empty());
}

}

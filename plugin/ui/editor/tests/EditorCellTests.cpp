// The control factory, the cell layout and the header placement over small
// descriptions of the tests' own: what each kind of control becomes, where
// the fixed frame puts cells when there is no layout document, and how a cell
// splits itself between caption and widget.
#include "support/EditorFixture.h"

#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/tests/support/StubProcessor.h"
#include "plugin/ui/tests/support/WidgetFixture.h"
#include "plugin/updater/panel/UpdaterPanel.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using qw::spec::Control;
using qw::spec::Slot;
using qw::spec::Widget;
using R = juce::Rectangle<int>;

// Every control active, visible and effective, without limits: the activity
// refresh runs but changes nothing of its own.
class CellProcessor : public qw::test::StubProcessor, public qw::spec::ControlActivity
{
public:
    // The parameter state takes this processor with no undo manager; the bases are built before
    // this member, so `*this` is already a whole processor when the tree receives it.
    CellProcessor() : StubProcessor("Cells", true), tree(*this, nullptr, "CELLS", layout()) {}

    // Five float parameters, three bools and one three-item choice, each at version 1, which the
    // tests' descriptions look up by id.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // Each float starts at its range's start, so "t.length" begins at 0 and "t.freq" at 20.
        auto number = [&l](char const* id, char const* name, juce::NormalisableRange<float> range) {
            l.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, 1 }, name, range, range.start));
        };
        number("t.length", "Grain Length", { 0.0f, 1000.0f });
        // Interval 0 and skew 0.3, so this range has a non-linear mapping of its own that
        // SliderMappings expects a logarithmic knob to keep.
        number("t.gain", "Gain", { 0.0f, 100.0f, 0.0f, 0.3f });
        number("t.freq", "Frequency", { 20.0f, 20000.0f });
        number("t.val", "Value", { 0.0f, 10.0f });
        number("t.var", "Variation", { 0.0f, 10.0f });
        // The bools use their id as their name and start off; "t.pulse" and "t.target" serve the
        // pulse button, "t.hold" the refused layout node.
        for (auto const* id : { "t.pulse", "t.target", "t.hold" })
            l.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { id, 1 }, id, false));
        l.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "t.choice", 1 }, "Choice",
                                                           juce::StringArray { "A", "B", "C" }, 0));
        return l;
    }

    bool isControlActive(juce::String const&) const override { return true; }
    bool isControlEffective(juce::String const&) const override { return true; }
    bool isControlVisible(juce::String const&) const override { return true; }
    std::optional<juce::Range<double>> controlValueLimits(juce::String const&) const override { return std::nullopt; }

    juce::AudioProcessorValueTreeState tree;
};

// Builds a description with only id, widget, slot and label set; by default it goes to the right
// column without a label.
Control control(char const* id, Widget widget, Slot slot = Slot::rightColumn, char const* label = "")
{
    Control c;
    c.id = id;
    c.widget = widget;
    c.slot = slot;
    c.label = label;
    return c;
}

// An editor over the given controls whose layout document is refused (it
// overrides the widget of a momentary control, "t.hold" in the right column),
// so that the fixed frame places every cell.
class EditorCells : public ::testing::Test
{
protected:
    // Replaces any editor open before with one over exactly these controls plus "t.hold".
    void open(std::vector<Control> controls)
    {
        qw::spec::EditorSpec spec;
        // Mode 2 builds no preset bar, as the chrome test checks.
        spec.presetBarMode = 2;
        spec.controls = std::move(controls);
        // Appended to every set, so "t.hold" takes part in every test's right column, as the order
        // test's expected ids show.
        spec.controls.push_back(control("t.hold", Widget::momentaryButton));
        qw::spec::LayoutDocument refused;
        refused.root = "root";
        auto& node = refused.nodes["root"];
        node.id = "root";
        node.parameters = { "t.hold" };
        node.widgetOverride = Widget::knob;
        // The old editor goes before the new one is built over the same processor and tree, so two
        // editors never share them; HeaderCellsFormOneBlock opens three times.
        editor.reset();
        editor = std::make_unique<qw::ui::QWEditor>(processor, processor.tree, std::move(spec), refused);
        // A failed fatal assertion here leaves only this helper, not the test. The non-empty error
        // text confirms the document was refused and the fixed frame placed the cells.
        ASSERT_TRUE(editor->layoutErrorText().isNotEmpty());
    }

    // Looks up the editor's cell for a control id.
    qw::ui::QWEditor::Cell& cell(char const* id) { return *editor->cellFor(id); }

    CellProcessor processor;
    std::unique_ptr<qw::ui::QWEditor> editor;
};

// The knob has no label of its own, so its caption falls back to the parameter's name; only the
// left-column combo box has its text drawn black.
TEST_F(EditorCells, CaptionsByKindAndSlot)
{
    open({ control("t.length", Widget::knob), control("t.gain", Widget::horizontalSlider, Slot::rightColumn, "Gain"),
           control("t.choice", Widget::comboBox, Slot::leftColumn, "Choice"),
           control("t.freq", Widget::comboBox, Slot::header, "Header"),
           control("t.val", Widget::comboBox, Slot::headerTrailing, "Trailing") });

    auto& knob = cell("t.length");
    ASSERT_NE(knob.label, nullptr);
    EXPECT_EQ(knob.label->getText(), "Grain Length") << "the parameter's name";
    EXPECT_FLOAT_EQ(knob.label->getMinimumHorizontalScale(), 0.65f);
    EXPECT_EQ(cell("t.gain").label, nullptr) << "a horizontal slider has no caption";
    ASSERT_NE(cell("t.choice").label, nullptr);
    EXPECT_EQ(cell("t.choice").label->getText(), "Choice");
    EXPECT_EQ(cell("t.choice").comboBox->findColour(juce::ComboBox::textColourId), juce::Colours::black);
    EXPECT_EQ(cell("t.freq").label, nullptr) << "a header combo box has no caption";
    EXPECT_EQ(cell("t.val").label, nullptr) << "a trailing header combo box has no caption";
}

// A knob's slider must show the parameter's own values along its length, whatever the description
// asks of the mapping.
TEST_F(EditorCells, SliderMappings)
{
    auto logarithmic = [](char const* id) {
        auto c = control(id, Widget::knob);
        c.logarithmic = true;
        return c;
    };
    auto reversed = control("t.length", Widget::knob);
    reversed.reversed = true;
    open({ logarithmic("t.gain"), logarithmic("t.freq"), reversed });

    struct Case
    {
        char const* id;
        double proportion;
        double shown;
        double tolerance;
    };
    // The expected "t.gain" value is read from the parameter's own skewed range, so the slider
    // must keep that skew even though the description asks for a logarithmic mapping.
    auto const& gain = processor.tree.getParameter("t.gain")->getNormalisableRange();
    Case const cases[] = {
        { "t.gain", 0.5, (double) gain.convertFrom0to1(0.5f), 1e-3 }, // a range from 0 keeps its own mapping
        { "t.freq", 0.5, 632.456, 0.01 },                              // the geometric mean of 20 and 20000
        { "t.freq", 0.0, 20.0, 1e-6 },
        { "t.length", 0.0, 1000.0, 1e-6 },                             // reversed: the minimum position shows the end
        { "t.length", 1.0, 0.0, 1e-6 },
    };
    // Once as built, then after the sliders' ranges went astray: the refresh
    // gives back the parameter's range with the mapping the framework drops.
    for (int round = 0; round < 2; ++round)
    {
        // Setting every slider to 1 to 2 drops both the reversal and the mapping. After the
        // refresh the same five cases must hold, so it restores both.
        if (round == 1)
        {
            for (auto const* id : { "t.gain", "t.freq", "t.length" })
                cell(id).slider->setRange(1.0, 2.0);
            editor->refreshControlActivity();
        }
        // For "t.freq", 0.5 gives sqrt(20 × 20000) = sqrt(400000) ≈ 632.456.
        for (auto const& c : cases)
            EXPECT_NEAR(cell(c.id).slider->proportionOfLengthToValue(c.proportion), c.shown, c.tolerance)
                << c.id << " at " << c.proportion << ", round " << round;
    }
}

// The cycling button starts at index 2, showing "three". One click wraps it to 0, showing "one".
// Its setter is reached through the message loop, hence the pumping.
TEST_F(EditorCells, ButtonKindsAndAControlWithoutWidget)
{
    int index = 2;
    auto cycling = control("t.cycle", Widget::cyclingButton);
    cycling.choices = { "one", "two", "three" };
    cycling.getter = [&index] { return index; };
    cycling.setter = [&index](int i) { index = i; };
    auto pulse = control("t.pulse", Widget::pulseButton);
    pulse.pulseTargetId = "t.target";
    // A widget value the factory builds no component for; the cell still exists and is shown, only
    // empty.
    open({ cycling, pulse, control("t.none", static_cast<Widget>(12)) });

    auto& cycle = *cell("t.cycle").textButton;
    EXPECT_EQ(cycle.getButtonText(), "three");
    cycle.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([&] { return index != 2; }));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(cycle.getButtonText(), "one");

    auto& target = *processor.tree.getParameter("t.target");
    qw::test::GestureLog log(target);
    auto& button = *cell("t.pulse").textButton;
    // Turning the pulse button on must leave the target untouched. Pumping 100 messages gives any
    // pulse that would be posted time to land in the log.
    button.triggerClick(); // on: no pulse
    ASSERT_TRUE(qw::test::pumpUntil([&] { return button.getToggleState(); }));
    qw::test::pumpMessages(100);
    EXPECT_TRUE(log.values.empty());
    // Turning it off sends 1 and then 0 to "t.target" inside a single begin/end gesture pair.
    button.triggerClick(); // off: the target goes to 1, then back to 0
    ASSERT_TRUE(qw::test::pumpUntil([&] { return log.values.size() >= 2; }, 30000));
    EXPECT_EQ(log.values, (std::vector<float> { 1.0f, 0.0f }));
    EXPECT_EQ(log.begins, 1);
    EXPECT_TRUE(log.balanced());

    auto& none = cell("t.none");
    EXPECT_EQ(none.widget(), nullptr);
    EXPECT_TRUE(none.isVisible());
}

// Only right-column and output-section knobs, so the left column keeps a width of 42 with nothing
// in it.
TEST_F(EditorCells, FrameColumnsAndSlotOrder)
{
    auto ordered = [](char const* id, int order) {
        auto c = control(id, Widget::knob);
        c.order = order;
        return c;
    };
    auto output = ordered("t.output", 0);
    output.slot = Slot::outputSection;
    open({ ordered("t.first", 5), ordered("t.second", 5), ordered("t.third", 1), output });

    EXPECT_EQ(editor->layoutFrame().leftArea.getWidth(), 42) << "no cells in the left column";
    // Sorted by order: "t.output" at 0 first, then "t.hold", which open adds last. Next "t.third"
    // at 1, then the two at 5 in the order they were created.
    auto const right = editor->cellsInSlot(Slot::rightColumn);
    juce::StringArray ids;
    for (auto* c : right)
        ids.add(c->control->id);
    // Equal orders keep creation order; the output section joins the column.
    EXPECT_EQ(ids, juce::StringArray({ "t.output", "t.hold", "t.third", "t.first", "t.second" }));
    EXPECT_GE(editor->layoutFrame().rightArea.getWidth(), 188);
    EXPECT_EQ(editor->cellsInSlot(Slot::leftColumn).size(), 0u);
    EXPECT_EQ(editor->cellsInSlot(Slot::header).size(), 0u) << "the output section is no header cell";
}

// "t.ab" shares the characters "t.a" but not a whole dot-separated token, so only "t.a.x" and
// "t.a.y" match, in creation order.
TEST_F(EditorCells, NodePrefixTakesWholeTokensOnly)
{
    open({ control("t.a.x", Widget::knob), control("t.ab", Widget::knob), control("t.a.y", Widget::knob) });
    qw::spec::LayoutNode node;
    node.id = "n";
    node.parameterPrefix = "t.a";
    EXPECT_EQ(editor->parameterIdsForNode(node), juce::StringArray({ "t.a.x", "t.a.y" }));
}

TEST_F(EditorCells, CaptionAndWidgetInsideACell)
{
    auto paired = control("t.val", Widget::knob, Slot::rightColumn, "Val");
    paired.variationId = "t.var";
    open({ paired, control("t.target", Widget::textButton), control("t.choice", Widget::comboBox, Slot::header, "Choice") });
    // An empty theme leaves the cell layout on its default knob sizes, which the numbers below
    // assume.
    editor->installTheme({}); // no knob scalars: the defaults hold

    struct Case
    {
        // Offsets traced: the knob's 89 − 84 leaves 5, half of that rounds down to 2, and 11 + 2 =
        // 13. The button has (100 − 39) / 2 → 30 and (60 − 30) / 2 = 15. The combo box has (40 −
        // 20) / 2 = 10.
        char const* id;
        R cellBounds;
        R widget;
    };
    // A paired knob 80 wide: diameter (80 - 15.4) x 1.12 = 72.35, height
    // round(72.35 + 11.2) = 84, centred in the 89 below the 11-high caption.
    // A button: m = min(100, 60 - 11) = 49, 39 by 30, centred. A combo box
    // without caption: 20 high in the middle of its 40.
    Case const cases[] = {
        { "t.val", { 0, 0, 80, 100 }, { 0, 13, 80, 84 } },
        { "t.target", { 0, 0, 100, 60 }, { 30, 15, 39, 30 } },
        { "t.choice", { 0, 0, 100, 40 }, { 0, 10, 100, 20 } },
    };
    for (auto const& c : cases)
    {
        auto& target = cell(c.id);
        // Setting the bounds lays the cell out at once, so the widget's bounds can be read right
        // after.
        target.setBounds(c.cellBounds);
        ASSERT_NE(target.widget(), nullptr) << c.id;
        EXPECT_EQ(target.widget()->getBounds(), c.widget) << c.id;
    }
}

// One, three and four header combo boxes make 1×1, 3×1 and 2×2 grids. The block is at most 133
// wide for one cell and 210 otherwise, and never below the header area.
TEST_F(EditorCells, HeaderCellsFormOneBlock)
{
    struct Case
    {
        int cells;
        int columns;
        int rows;
    };
    Case const cases[] = { { 1, 1, 1 }, { 3, 3, 1 }, { 4, 2, 2 } };
    char const* const ids[] = { "t.length", "t.gain", "t.freq", "t.val" };
    for (auto const& c : cases)
    {
        std::vector<Control> controls;
        for (int i = 0; i < c.cells; ++i)
            controls.push_back(control(ids[i], Widget::comboBox, Slot::header));
        open(controls);
        auto const cells = editor->cellsInSlot(Slot::header);
        ASSERT_EQ((int) cells.size(), c.cells);
        // The block grows from the first cell's bounds by union with every cell.
        auto block = cells.front()->getBounds();
        std::vector<int> xs, ys;
        for (auto* h : cells)
        {
            block = block.getUnion(h->getBounds());
            // Each distinct x marks a column and each distinct y a row.
            if (std::find(xs.begin(), xs.end(), h->getX()) == xs.end())
                xs.push_back(h->getX());
            if (std::find(ys.begin(), ys.end(), h->getY()) == ys.end())
                ys.push_back(h->getY());
        }
        EXPECT_EQ((int) xs.size(), c.columns) << c.cells;
        EXPECT_EQ((int) ys.size(), c.rows) << c.cells;
        EXPECT_LE(block.getWidth(), c.cells == 1 ? 133 : 210) << c.cells;
        EXPECT_LE(block.getBottom(), editor->layoutFrame().headerArea.getBottom()) << c.cells;
    }
}

// Without a preset bar and an About button the updates panel's chrome button
// sits 39 left of the header's right edge, 4 below its top.
class EditorChrome : public qw::test::EditorFixture
{
};

TEST_F(EditorChrome, WithoutPresetBarTheChromeButtonSitsAtTheHeadersRight)
{
    auto spec = processor->buildEditorSpec();
    spec.presetBarMode = 2;
    editor.reset();
    editor = std::make_unique<qw::ui::QWEditor>(*processor, processor->parameterState, std::move(spec));
    ASSERT_EQ(editor->presetBar(), nullptr);
    ASSERT_EQ(editor->about(), nullptr);
    auto* panel = editor->updatesPanel();
    ASSERT_NE(panel, nullptr);
    auto const header = editor->layoutFrame().headerArea;
    // The button is at least 39 wide. With a header right edge at 800 and width 39, it sits at x =
    // 800 − 39 − 39 = 722.
    int const width = std::max(panel->chromeButton.getBestWidthForHeight(18), 39);
    EXPECT_EQ(panel->chromeBounds, R(header.getRight() - 39 - width, header.getY() + 4, width, 18));
}

// The trim keeps the box around inked pixels only. When nothing counts as ink, the whole 20 by 12
// image is kept.
TEST(EditorProductImage, TrimmedToItsInkedPixels)
{
    struct Case
    {
        char const* name;
        juce::Colour ground;
        R logo;
        juce::Colour ink;
        R kept;
    };
    Case const cases[] = {
        { "fully transparent: kept whole", juce::Colours::transparentBlack, {}, {}, { 0, 0, 20, 12 } },
        { "white frame around a logo", juce::Colours::white, { 5, 3, 4, 6 }, juce::Colour(0xff202020), { 5, 3, 4, 6 } },
        { "near-white is frame too", juce::Colour(0xffececec), { 2, 2, 3, 3 }, juce::Colour(0xffeb0000), { 2, 2, 3, 3 } },
        { "faint ink is no ink", juce::Colours::transparentBlack, { 1, 1, 2, 2 }, juce::Colour(0x18000000), { 0, 0, 20, 12 } },
    };
    for (auto const& c : cases)
    {
        // Starts fully transparent, is filled with the ground, and then the logo rectangle with
        // the ink. An empty logo rectangle fills nothing.
        juce::Image image(juce::Image::ARGB, 20, 12, true);
        image.clear(image.getBounds(), c.ground);
        image.clear(c.logo, c.ink);
        auto const trimmed = qw::ui::trimmedToContent(image);
        // The trimmed image starts at 0,0, so only the kept size is compared.
        EXPECT_EQ(trimmed.getBounds(), c.kept.withZeroOrigin()) << c.name;
        // Only where the trim moved the origin, the result's top-left pixel must be the ink,
        // showing the crop begins at the logo's corner.
        if (! c.logo.isEmpty() && c.kept.getX() > 0)
        {
            EXPECT_EQ(trimmed.getPixelAt(0, 0), c.ink) << c.name;
        }
    }
}

} // namespace

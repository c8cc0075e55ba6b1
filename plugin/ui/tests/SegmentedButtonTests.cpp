/*
 * Exercises SegmentedButton and TextReadout. SegmentedButton is a row or column of toggle segments
 * driven by a getter and a setter callback; TextReadout draws tab-separated rows taken from a
 * source. The Selector fixture logs every index the button asks for and can refuse it, so tests
 * can tell what the button requested from what it shows. The shown selection follows the getter,
 * clamped into range. Other tests wire the button to a real processor's controls, or paint into
 * images and probe pixels to check segment widths, fills, dividers, orientation and the face of
 * the selected label.
 */
#include "support/ThemeFixture.h"
#include "support/WidgetFixture.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/TextReadout.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::ui;
using qw::spec::ChoiceSymbol;
using juce::Colour;

using qw::test::mouseAt;

// Owns a SegmentedButton whose getter reads index and whose setter logs each request into asked,
// adopting it only when honours is true. The lambdas capture this, so a Selector must stay where
// it was built.
struct Selector
{
    Selector(int count, int initial, bool honours = true) : index(initial)
    {
        juce::StringArray choices;
        for (int i = 0; i < count; ++i)
            choices.add("C" + juce::String(i));
        button = std::make_unique<SegmentedButton>(
            choices, [this] { return index; },
            [this, honours](int i) {
                asked.push_back(i);
                if (honours)
                    index = i;
            },
            "tip", false, std::vector<ChoiceSymbol> {});
        // At 120 x 24 with three choices each segment is about 40 wide, so the click at x 100
        // lands in the last segment.
        button->setSize(120, 24);
    }
    // Returns whether the button reported the key as handled, not whether the index changed.
    bool key(int code) { return button->keyPressed(juce::KeyPress(code)); }

    int index;
    std::vector<int> asked;
    std::unique_ptr<SegmentedButton> button;
};

TEST(SegmentedButton, EdgeCases)
{
    {
        // Zero choices: keys go unhandled, clicks request nothing and painting must not fail.
        Selector none(0, 0);
        EXPECT_FALSE(none.key(juce::KeyPress::rightKey));
        none.button->mouseDown(mouseAt(*none.button, { 10, 10 }));
        EXPECT_TRUE(none.asked.empty());
        auto image = qw::test::blankImage(120, 24);
        juce::Graphics g(image);
        none.button->paint(g); // background only, no fault
    }
    {
        // An index of 7 with three choices shows as the last segment, 2. A negative index shows as
        // 0, and Right then moves from that clamped 0 to 1.
        Selector high(3, 7);
        EXPECT_EQ(high.button->currentIndex(), 2);
        EXPECT_EQ(high.button->selectedIndex, 2);
        EXPECT_TRUE(high.button->buttons[2]->getToggleState());
        high.index = -4;
        EXPECT_EQ(high.button->currentIndex(), 0);
        EXPECT_TRUE(high.key(juce::KeyPress::rightKey));
        EXPECT_EQ(high.index, 1) << "Right from a negative index";
    }
    {
        // With a single choice, Right from -1 still asks for 0: the move is clamped to the only
        // segment.
        Selector one(1, -1);
        EXPECT_TRUE(one.key(juce::KeyPress::rightKey));
        EXPECT_EQ(one.index, 0);
    }
    {
        // At either end the arrow key is still reported as handled while the index stays put; a
        // letter key is not handled.
        Selector edges(3, 2);
        EXPECT_TRUE(edges.key(juce::KeyPress::rightKey)) << "handled without wrapping";
        EXPECT_EQ(edges.index, 2);
        edges.index = 0;
        EXPECT_TRUE(edges.key(juce::KeyPress::leftKey));
        EXPECT_EQ(edges.index, 0);
        EXPECT_FALSE(edges.key('a'));
    }
    {
        // The setter ignores requests here. After the click on the third segment the button has
        // asked for 2, yet segment 1 stays lit because the button shows the getter's value.
        Selector stubborn(3, 1, false);
        stubborn.button->mouseDown(mouseAt(*stubborn.button, { 100, 10 }));
        EXPECT_EQ(stubborn.asked, std::vector<int> { 2 });
        EXPECT_EQ(stubborn.button->selectedIndex, 1) << "shows what the getter reports";
        EXPECT_FALSE(stubborn.button->buttons[2]->getToggleState());
    }
    {
        // The first segment held at 95 %.
        Theme theme;
        // segmentEdge gives the boundary as a fraction of the length. The oversized token is cut
        // back so that the second segment keeps the last 5 %.
        theme.baseTokens.scalars["button.firstSegmentWidth"] = 1000.0f;
        Selector two(2, 0);
        two.button->setLookAndFeel(&theme);
        EXPECT_FLOAT_EQ(two.button->segmentEdge(1), 0.95f);
        // Detaching the look-and-feel before the Theme on the stack is destroyed leaves the
        // component with no pointer to it.
        two.button->setLookAndFeel(nullptr);
    }
    // Values outside the enum give an empty path rather than failing; only a known symbol yields a
    // shape.
    EXPECT_TRUE(SegmentedButton::symbolPath((ChoiceSymbol) 6).isEmpty());
    EXPECT_TRUE(SegmentedButton::symbolPath((ChoiceSymbol) -1).isEmpty());
    EXPECT_FALSE(SegmentedButton::symbolPath(ChoiceSymbol::verticalSine).isEmpty());
}

// Linear search by id; returns null when the spec has no such control, which the callers assert
// against.
const qw::spec::Control* controlOf(const qw::spec::EditorSpec& spec, const juce::String& id)
{
    for (const auto& c : spec.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

TEST(SegmentedButton, RealViewSwitchAndMovementSelector)
{
    qw::strata::AloftProcessor processor;
    const auto spec = qw::core::makeEffectSpec(processor);
    Theme theme;
    qw::test::SharedTokensGuard guard;
    qw::test::installBuiltinTheme(theme);

    const auto* view = controlOf(spec, "aloft.view");
    ASSERT_NE(view, nullptr);
    SegmentedButton viewSwitch(view->choices, view->getter, view->setter, view->tooltip, view->vertical, view->symbols);
    viewSwitch.setLookAndFeel(&theme);
    // The themeNode property selects the viewSwitch node's tokens, and those set the uneven split
    // checked next: the first segment spans 0 to 59 of 170.
    viewSwitch.getProperties().set(property::themeNode, "viewSwitch");
    viewSwitch.setSize(170, 24);
    EXPECT_EQ(viewSwitch.buttons[0]->getBounds().getX(), 0);
    EXPECT_EQ(viewSwitch.buttons[0]->getRight(), 59);
    EXPECT_EQ(viewSwitch.buttons[1]->getRight(), 170);
    viewSwitch.setLookAndFeel(nullptr);

    const auto* movement = controlOf(spec, "aloft.movement.mode");
    ASSERT_NE(movement, nullptr);
    SegmentedButton selector(movement->choices, movement->getter, movement->setter, movement->tooltip,
                             movement->vertical, movement->symbols);
    selector.setSize(200, 24);
    EXPECT_EQ(selector.buttons[0]->getTooltip(), "Approach: Movement mode for the read pointer.");
    // triggerClick posts its click as a message, so the dispatch loop must run before the
    // parameter is read. After picking LFO, the shape parameter is expected at index 1.
    selector.buttons[2]->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(processor.parameterState.getParameter("aloft.movement.mode")->getCurrentValueAsText(), "LFO");
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(processor.parameterState.getParameter("aloft.movement.shape"))->getIndex(), 1);
    EXPECT_EQ(selector.selectedIndex, 2);
}

TEST(SegmentedButton, DrawingProbes)
{
    Theme theme;
    theme.baseTokens.colours["fill"] = Colour(0xFFB0B0B0);
    theme.baseTokens.colours["fg"] = Colour(0xFF000000);
    theme.baseTokens.colours["draw"] = Colour(0xFF000000);
    int index = 1;
    // Three empty labels and no setter, since the test only paints. Index 1 selects the middle
    // segment, 30 pixels wide at this size.
    SegmentedButton button({ "", "", "" }, [&] { return index; }, {}, "", false, {});
    button.setLookAndFeel(&theme);
    button.setSize(90, 30);
    auto paint = [&] {
        // White ground, so any pixel the button leaves untouched would read as white.
        auto image = qw::test::blankImage(button.getWidth(), button.getHeight(), juce::Colours::white);
        juce::Graphics g(image);
        button.paint(g);
        return image;
    };
    auto image = paint();
    // Outer fill 0xB0 x 10/11 = 0xA0; the selected inner fill brighter by 0.1.
    EXPECT_TRUE(qw::test::near(image.getPixelAt(15, 15), Colour(0xFFA0A0A0), 1)) << image.getPixelAt(15, 15).toDisplayString(true);
    const auto brighter = Colour(0xFFB0B0B0).brighter(0.1f);
    EXPECT_TRUE(qw::test::near(image.getPixelAt(45, 15), brighter, 1)) << image.getPixelAt(45, 15).toDisplayString(true);
    // Dividers at 30.7 and 60.7 (draw at alpha 0.3 over the outer fill).
    EXPECT_LT(image.getPixelAt(30, 10).getRed(), 0xA0 - 20);
    EXPECT_LT(image.getPixelAt(75, 3).getRed(), 0xA0 + 1);
    // A pixel away from the dividers and the selected segment must equal the outer fill exactly.
    EXPECT_EQ(image.getPixelAt(20, 10), image.getPixelAt(15, 15));

    // Vertical by the theme: the dividers run across.
    theme.baseTokens.strings["button.orientation"] = "vertical";
    // Resizing after the token changes makes the button lay out again; segment 1 then spans y 30
    // to 60.
    button.setSize(30, 90);
    EXPECT_TRUE(button.isVertical());
    image = paint();
    EXPECT_LT(image.getPixelAt(10, 30).getRed(), 0xA0 - 20);
    EXPECT_TRUE(qw::test::near(image.getPixelAt(15, 45), brighter, 1));
    EXPECT_EQ(button.buttons[1]->getBounds(), juce::Rectangle<int>(0, 30, 30, 30));
    button.setLookAndFeel(nullptr);
}

// The bounds of the dark pixels of an area.
juce::Rectangle<int> inkBoundsWithin(const juce::Image& image, juce::Rectangle<int> area)
{
    // Grows a bounding box over every pixel darker than half brightness; it stays empty when the
    // area has none.
    juce::Rectangle<int> ink;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < 0.5f)
                ink = ink.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : ink.getUnion({ x, y, 1, 1 });
    return ink;
}

TEST(SegmentedButton, TheSelectedLabelIsTheEmbeddedBoldOfTheSameFamily)
{
    // boldOf must keep the family and the height and change only the style.
    registerEmbeddedTypefaces();
    const auto regular = Theme::sansOptions(10.5f);
    const auto bold = Theme::boldOf(regular);
    EXPECT_EQ(bold.getTypefaceName(), regular.getTypefaceName());
    EXPECT_EQ(bold.getTypefaceName(), "Work Sans");
    EXPECT_EQ(bold.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ(bold.getHeight(), 10.5f);

    // Black text on white, no outlines: the only ink is the two labels.
    Theme theme;
    theme.baseTokens.colours["fill"] = juce::Colours::white;
    theme.baseTokens.colours["fg"] = juce::Colours::black;
    theme.baseTokens.colours["draw"] = juce::Colours::white;
    theme.baseTokens.colours["button.selected"] = juce::Colours::black;
    int index = 0;
    // Two identical labels, so the selected left segment (index 0) and the unselected right one
    // differ only in weight.
    SegmentedButton button({ "Spectrum", "Spectrum" }, [&] { return index; }, {}, "", false, {});
    button.setLookAndFeel(&theme);
    button.setSize(160, 24);
    auto image = qw::test::blankImage(160, 24, juce::Colours::white);
    {
        juce::Graphics g(image);
        button.paint(g);
    }
    button.setLookAndFeel(nullptr);

    // The same label drawn in the embedded bold face, where the segment draws it.
    const juce::Rectangle<int> area(4, 2, 73, 21);
    auto reference = qw::test::blankImage(160, 24, juce::Colours::white);
    {
        juce::Graphics g(reference);
        g.setColour(juce::Colours::black);
        g.setFont(bold);
        // One line with a minimum horizontal scale of 0.7, so the reference is squeezed the same
        // way if the word is too wide for the area.
        g.drawFittedText("Spectrum", area, juce::Justification::centred, 1, 0.7f);
    }
    // Rows 3 to 20 of the left 80 pixels hold only the selected label, so equal ink bounds mean
    // the same face, size and placement.
    const auto selected = inkBoundsWithin(image, { 0, 3, 80, 18 });
    EXPECT_FALSE(selected.isEmpty());
    EXPECT_EQ(selected, inkBoundsWithin(reference, { 0, 3, 80, 18 }));
}

// Text readout -------------------------------------------------------------------

struct Lines : qw::spec::TextReadoutSource
{
    // Ignores the readout's id and hands back whatever lines the test stored.
    juce::StringArray readoutLines(const juce::String&) override { return lines; }
    juce::StringArray lines;
};

TEST(TextReadout, RefreshRowsAndFit)
{
    Lines source;
    TextReadout readout("stats", &source);
    readout.setSize(200, 45);
    // The probes below show the first tab field at the left edge, the last at the right, and
    // nothing in the middle band.
    source.lines = { "a\tb\tc", "x\ty", "z\tw" };
    readout.refresh();
    EXPECT_EQ(readout.lines, source.lines);

    // Rows are round(1.45 x 14) = 20 px: two fit in 45, the third band stays blank.
    auto image = qw::test::blankImage(200, 45, juce::Colours::white);
    {
        juce::Graphics g(image);
        readout.paint(g);
    }
    // A brightness threshold of 0.8 counts light anti-aliased text as ink.
    auto inked = [&](juce::Rectangle<int> area) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y).getBrightness() < 0.8f)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked({ 0, 0, 30, 20 })) << "label at the left";
    EXPECT_TRUE(inked({ 150, 0, 50, 20 })) << "value at the right";
    EXPECT_FALSE(inked({ 40, 0, 100, 20 })) << "nothing in between";
    EXPECT_TRUE(inked({ 0, 20, 200, 20 }));
    EXPECT_FALSE(inked({ 0, 40, 200, 5 })) << "third row left out";

    // A paragraph that does not fit stops drawing there.
    source.lines = { "row\tvalue", juce::String::repeatedString("word ", 80), "tail\tend" };
    readout.refresh();
    image = qw::test::blankImage(200, 45, juce::Colours::white);
    {
        juce::Graphics g(image);
        readout.paint(g);
    }
    EXPECT_TRUE(inked({ 0, 0, 200, 20 }));
    EXPECT_FALSE(inked({ 0, 20, 200, 25 }));

    // Lines of any length or tab count never fault.
    source.lines = { juce::String::repeatedString("\t", 500), juce::String::repeatedString("x", 5000), "", "\t" };
    readout.refresh();
    // Only checks that painting such lines completes; there is no image to compare.
    juce::Graphics g(image);
    readout.paint(g);
}

TEST(TextReadout, UnchangedLinesCauseNoRepaint)
{
    Lines source;
    source.lines = { "a\t1" };
    juce::Component parent;
    TextReadout readout("stats", &source);
    parent.setSize(100, 100);
    parent.addAndMakeVisible(readout);
    readout.setBounds(0, 0, 100, 40);
    readout.refresh();
    // A repaint request on a component without a peer is not observable, so
    // check the cause: equal lines leave the stored array untouched.
    const auto* before = readout.lines.begin();
    readout.refresh();
    EXPECT_EQ(readout.lines.begin(), before);
    // A changed value is copied in, so the next paint shows it.
    source.lines = { "a\t2" };
    readout.refresh();
    EXPECT_EQ(readout.lines, source.lines);
}

} // namespace

/*
 * Checks the editor that EditorFixture builds from the processor's spec and the baked layout. It
 * covers the editor's size, timer, parts and cell counts, its default and ticked visibility, and
 * the placement of each part. It also covers the drawn brand header, layout validation with the
 * fallback frame, the helpers for header pictures, brand recolouring and automatic captions, theme
 * installation, the reset pulse, modal accessibility, degenerate sizes, kept layout nodes and
 * caption sizing. Tests change parameters with setPlain and the processor's view, then call tick
 * so the editor's timer pass applies the new answers. Several tests compare every cell against the
 * processor's isControlVisible, isControlEffective and controlValueLimits.
 */
#include "support/EditorFixture.h"

#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/BuiltinTheme.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/presets/UserPresetControls.h"
#include "plugin/updater/panel/UpdaterPanel.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using qw::test::EditorFixture;
using R = juce::Rectangle<int>;
using qw::spec::Widget;

class Editor : public EditorFixture
{
protected:
    // The width cell's theme node is looked up in nodeTokens, and baseTokens is used when the node
    // has no entry. controlAlpha is clamped into 0 to 1, and the result is 1 when the token is
    // absent, the same clamp the dimming in EditorRefreshTests applies.
    float controlAlpha()
    {
        auto const& tokens = editor->editorTheme().nodeTokens;
        auto const node = cell("aloft.movement.width").getProperties()[qw::ui::property::themeNode].toString();
        auto const it = tokens.find(node);
        auto const& set = it != tokens.end() ? it->second : editor->editorTheme().baseTokens;
        auto const a = set.scalars.find("controlAlpha");
        return a != set.scalars.end() ? juce::jlimit(0.0f, 1.0f, a->second) : 1.0f;
    }
};

TEST_F(Editor, IsBuiltFromTheDescriptionAndTheProcessorsInterfaces)
{
    EXPECT_EQ(editor->getWidth(), 840);
    EXPECT_EQ(editor->getHeight(), 770);
    EXPECT_FALSE(editor->isResizable());
    EXPECT_TRUE(editor->isTimerRunning());
    // The editor refreshes on a 33 ms timer, roughly thirty ticks a second.
    EXPECT_EQ(editor->getTimerInterval(), 33);
    ASSERT_NE(editor->centre(), nullptr);
    EXPECT_TRUE(editor->centre()->isVisible());
    // The centre holds three subgraphs, and PlacesEveryPartWhereTheLayoutSays checks which of them
    // are visible.
    EXPECT_EQ(editor->centre()->getNumChildComponents(), 3);
    EXPECT_NE(editor->presetBar(), nullptr);
    EXPECT_NE(editor->updatesPanel(), nullptr);
    EXPECT_EQ(editor->siblingCentre(), nullptr);
    EXPECT_EQ(editor->about(), nullptr);
    EXPECT_TRUE(editor->layoutErrorText().isEmpty());
    ASSERT_NE(editor->layoutDocument(), nullptr);

    juce::String const headers[] = { "Parameters", "Aloft", "Output" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(editor->headerLabel(i).getText(), headers[i]);
        EXPECT_FALSE(editor->headerLabel(i).isVisible()) << i;
    }

    auto const& cells = editor->allCells();
    // There are 33 cells, and the output section's two controls come last, at indices 31 and 32.
    ASSERT_EQ(cells.size(), 33u);
    EXPECT_EQ(cells[31]->control->id, "common.mix");
    EXPECT_EQ(cells[32]->control->id, "common.output");
    EXPECT_EQ(cells[31]->control->tooltip, "Wet/dry mix.");

    int paired = 0, sliders = 0, selectors = 0;
    for (auto* c : cells)
    {
        paired += c->knob != nullptr;
        // Only cells whose widget is a knob and that have a plain slider count here, so paired
        // knobs and other slider widgets are left out.
        sliders += c->slider != nullptr && c->control->widget == Widget::knob;
        selectors += c->segmentedButton != nullptr;
    }
    EXPECT_EQ(paired, 6);
    EXPECT_EQ(sliders, 21);
    EXPECT_EQ(selectors, 3);

    auto& position = cell("aloft.grain.position.var");
    // The position variation is a paired knob with no value parameter: its control's variationId
    // is its own id, and only the variation parameter is bound.
    ASSERT_NE(position.knob, nullptr);
    EXPECT_EQ(position.knob->valueParameter, nullptr);
    EXPECT_EQ(position.control->variationId, position.control->id);
    EXPECT_NE(position.knob->variationParameter, nullptr);

    auto& scale = cell("aloft.spectrumMode");
    ASSERT_NE(scale.textButton, nullptr);
    EXPECT_EQ(scale.textButton->getButtonText(), "lin");

    auto& freeze = cell("aloft.freeze");
    ASSERT_NE(freeze.textButton, nullptr);
    // Freeze toggles when clicked, through its attachment, and also has the engageOnlyClick
    // handler.
    EXPECT_NE(freeze.engageOnlyClick, nullptr);
    EXPECT_NE(freeze.buttonAttachment, nullptr);
    EXPECT_TRUE(freeze.textButton->getClickingTogglesState());

    EXPECT_NE(cell("aloft.release").momentaryButton, nullptr);
}

// Under the default parameters the three LFO controls and the spectrum switch are hidden, both by
// their visible flag and as components.
TEST_F(Editor, DefaultsHideTheLfoControlsAndShowWidthAsAPlaceholder)
{
    for (auto const* id : { "aloft.movement.centre", "aloft.movement.period", "aloft.movement.shape", "aloft.spectrumMode" })
    {
        EXPECT_FALSE(cell(id).visible) << id;
        EXPECT_FALSE(cell(id).isVisible()) << id;
    }
    for (auto const* id : { "aloft.movement.target", "aloft.movement.decay" })
        EXPECT_TRUE(cell(id).isVisible()) << id;

    // Width stays in place as a placeholder: visible, disabled and dimmed to 0.4 times the theme's
    // controlAlpha, with its caption hidden.
    auto& width = cell("aloft.movement.width");
    EXPECT_TRUE(width.isVisible());
    EXPECT_FALSE(width.isEnabled());
    EXPECT_FLOAT_EQ(width.getAlpha(), 0.4f * controlAlpha());
    ASSERT_NE(width.slider, nullptr);
    EXPECT_TRUE((bool) width.slider->getProperties()[qw::ui::property::placeholder]);
    ASSERT_NE(width.label, nullptr);
    EXPECT_FALSE(width.label->isVisible());
}

// Counts the editor's layout passes through its resized() calls.
struct ResizeCounter : juce::ComponentListener
{
    int moves = 0;
    void componentMovedOrResized(juce::Component&, bool, bool) override { ++moves; }
};

// LFO mode, Q 0, crossfade 500 and view 1 are set, and then one tick runs.
TEST_F(Editor, OneTickBringsActivityVisibilityAndArcsUpToDate)
{
    setPlain("aloft.movement.mode", 1.0f);
    setPlain("aloft.filter.q.val", 0.0f);
    setPlain("aloft.transition.crossfade", 500.0f);
    processor->setView(1);

    auto& scale = cell("aloft.spectrumMode");
    // The counter sees how many times the spectrum switch moved during that single tick.
    ResizeCounter counter;
    scale.addComponentListener(&counter);
    tick();
    scale.removeComponentListener(&counter);

    // In LFO mode the LFO controls and width become visible and enabled, and target and decay are
    // hidden.
    for (auto const* id : { "aloft.movement.centre", "aloft.movement.period", "aloft.movement.width" })
    {
        EXPECT_TRUE(cell(id).isVisible()) << id;
        EXPECT_TRUE(cell(id).isEnabled()) << id;
    }
    EXPECT_FALSE((bool) cell("aloft.movement.width").slider->getProperties()[qw::ui::property::placeholder]);
    for (auto const* id : { "aloft.movement.target", "aloft.movement.decay" })
        EXPECT_FALSE(cell(id).isVisible()) << id;

    EXPECT_TRUE(scale.isVisible());
    // The switch appears in a single layout pass, at 800,70 with a size of 32 by 18.
    EXPECT_EQ(counter.moves, 1);
    EXPECT_EQ(scale.getBounds(), R(800, 70, 32, 18));

    auto& frequency = cell("aloft.filter.frequency.val");
    ASSERT_NE(frequency.knob, nullptr);
    // At Q 0 the filter frequency knob's arc goes inactive, and at crossfade 500 the crossfade arc
    // does too, while the fade-in arc stays active.
    EXPECT_TRUE((bool) frequency.knob->valueSlider.getProperties()[qw::ui::property::arcInactive]);
    EXPECT_TRUE((bool) cell("aloft.transition.crossfade").slider->getProperties()[qw::ui::property::arcInactive]);
    EXPECT_FALSE((bool) cell("aloft.transition.fade-in").slider->getProperties()[qw::ui::property::arcInactive]);
}

// Tick after tick, each change made between two ticks shows after the
// second: the cells' visibility and each knob's inactive arc and contextual
// range are what the processor answers at that moment.
TEST_F(Editor, EachTickShowsTheActivityTheProcessorAnswersThen)
{
    struct Step
    {
        char const* name;
        std::function<void()> change;
    };
    std::vector<Step> const steps = {
        { "LFO", [this] { setPlain("aloft.movement.mode", 1.0f); } },
        { "crossfade off", [this] { setPlain("aloft.transition.crossfade", 500.0f); } },
        { "Q 0", [this] { setPlain("aloft.filter.q.val", 0.0f); } },
        { "short capture", [this] { setPlain("aloft.capture.length", 1.0f); } },
        { "offset forward", [this] { setPlain("aloft.capture.offset", 0.25f); } },
        { "centre moved", [this] { setPlain("aloft.movement.centre", 200.0f); } },
        { "spectrogram", [this] { processor->setView(1); } },
        { "Approach", [this] { setPlain("aloft.movement.mode", 0.0f); } },
        { "crossfade on, filter on", [this] {
              setPlain("aloft.transition.crossfade", 45.0f);
              setPlain("aloft.filter.q.val", 0.5f);
          } },
        { "long capture, envelope", [this] {
              setPlain("aloft.capture.length", 8.0f);
              processor->setView(0);
          } },
    };
    // A tick before the first change syncs the editor, so each step's tick shows only that step's
    // change.
    tick();
    for (auto const& step : steps)
    {
        step.change();
        tick();
        for (auto* c : editor->allCells())
        {
            auto const& id = c->control->id;
            // A cell without an id has no control behind it and is skipped.
            if (id.isEmpty())
                continue;
            bool const visible = processor->isControlVisible(id);
            // A hidden control still shows when its control keeps a placeholder.
            EXPECT_EQ(c->isVisible(), visible || c->control->placeholderWhenHidden) << step.name << ": " << id;
            // On a paired knob the value slider carries the properties, and other cells use their
            // plain slider.
            auto* slider = c->knob != nullptr ? &c->knob->valueSlider : c->slider.get();
            if (slider == nullptr || c->parameter == nullptr)
                continue;
            auto const& shown = slider->getProperties();
            EXPECT_EQ((bool) shown[qw::ui::property::arcInactive], ! processor->isControlEffective(id)) << step.name << ": " << id;
            // Contextual ranges are checked only on plain sliders, not on paired knobs.
            if (c->slider == nullptr)
                continue;
            auto const limits = processor->controlValueLimits(id);
            EXPECT_EQ((bool) shown[qw::ui::property::contextualRange], limits.has_value()) << step.name << ": " << id;
            if (limits)
            {
                EXPECT_EQ((double) shown[qw::ui::property::contextualLower], limits->getStart()) << step.name << ": " << id;
                EXPECT_EQ((double) shown[qw::ui::property::contextualUpper], limits->getEnd()) << step.name << ": " << id;
            }
        }
    }
}

// All of these are the fixed pixel positions that the baked layout gives on the 840 by 770 editor.
TEST_F(Editor, PlacesEveryPartWhereTheLayoutSays)
{
    auto* centre = editor->centre();
    EXPECT_EQ(centre->getBounds(), R(3, 64, 834, 280));
    EXPECT_EQ(centre->subgraphs[0]->getBounds(), R(0, 0, 834, 204));
    EXPECT_EQ(centre->subgraphs[1]->getBounds(), R(136, 204, 522, 76));
    EXPECT_TRUE(centre->subgraphs[0]->isVisible());
    EXPECT_TRUE(centre->subgraphs[1]->isVisible());
    // The third subgraph is hidden under the default view.
    EXPECT_FALSE(centre->subgraphs[2]->isVisible());

    auto& view = cell("aloft.view");
    EXPECT_EQ(view.getBounds(), R(664, 67, 170, 24));
    ASSERT_NE(view.segmentedButton, nullptr);

    EXPECT_EQ(cell("aloft.freeze").getBounds(), R(661, 268, 100, 76));
    EXPECT_EQ(cell("aloft.release").getBounds(), R(761, 268, 76, 76));
    EXPECT_EQ(cell("aloft.movement.mode").getBounds(), R(99, 638, 180, 25));
    R const outputs(713, 638, 124, 129);
    for (auto const* id : { "common.mix", "common.output" })
        EXPECT_TRUE(outputs.contains(cell(id).getBounds())) << id << " " << cell(id).getBounds().toString();
    // No cell is placed in the header slot.
    EXPECT_TRUE(editor->cellsInSlot(qw::spec::Slot::header).empty());

    EXPECT_EQ(editor->presetBar()->getBounds(), R(503, 18, 287, 27));
    auto* panel = editor->updatesPanel();
    // The updates button takes its best width for an 18 px height, but never less than 39 px, and
    // its right edge ends at x 500.
    int const bw = std::max(panel->chromeButton.getBestWidthForHeight(18), 39);
    EXPECT_EQ(panel->chromeBounds, R(500 - bw, 22, bw, 18));
    // The updates panel covers the whole editor.
    EXPECT_EQ(panel->getBounds(), editor->getLocalBounds());

    ASSERT_FALSE(editor->placedNodes().empty());
    // The layout tree starts below the 61 px header and runs to the bottom: 61 plus 709 makes 770.
    EXPECT_EQ(editor->placedNodes().front().bounds, R(0, 61, 840, 709));
    EXPECT_EQ(editor->brandMarkImage().getWidth(), 30);
    EXPECT_EQ(editor->brandMarkImage().getHeight(), 30);
    EXPECT_EQ(editor->brandWordmarkImage().getWidth(), 102);
    EXPECT_EQ(editor->brandWordmarkImage().getHeight(), 13);
}

TEST_F(Editor, SplitsTheViewSwitchIntoItsSegments)
{
    auto& view = *cell("aloft.view").segmentedButton;
    // The view switch becomes two buttons, and the first one is 59 px wide.
    ASSERT_EQ(view.buttons.size(), 2u);
    EXPECT_EQ(view.buttons[0]->getWidth(), 59);
}

TEST_F(Editor, DrawsTheBrandHeaderWhereItBelongs)
{
    // These checks read pixels of a full picture of the editor.
    auto const image = snapshot();
    // The separator: a grey line at x 167 from y 25 to 52.
    for (int y : { 26, 40, 51 })
        EXPECT_EQ(image.getPixelAt(167, y).getRed(), 0xb0) << y;
    EXPECT_NE(image.getPixelAt(167, 60).getRed(), 0xb0);
    // The mark and the wordmark leave ink inside their boxes and none beside them.
    auto inked = [&image](R area) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y).getBrightness() < 0.5f)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked({ 28, 18, 30, 30 }));
    EXPECT_TRUE(inked({ 63, 24, 102, 13 }));
    // The strip above the mark and the wordmark stays free of ink.
    EXPECT_FALSE(inked({ 60, 5, 100, 10 }));
}

TEST_F(Editor, RefusesALayoutThatOverridesAFixedWidgetAndFallsBackToTheFrame)
{
    // The release node is given a knob override, while its own widget is a momentary button.
    auto document = qw::spec::baked::aloftLayout();
    document.nodes["release"].widgetOverride = Widget::knob;
    editor.reset();
    // The spec joins the processor's controls with its output-section controls, so only the layout
    // document carries the bad override.
    auto spec = processor->buildEditorSpec();
    for (auto& c : processor->outputSectionControls())
        spec.controls.push_back(std::move(c));
    editor = std::make_unique<qw::ui::QWEditor>(*processor, processor->parameterState, std::move(spec), document);

    // The editor still builds. It reports the error, drops the layout document, falls back to the
    // 714 by 448 frame and keeps release as a momentary button.
    EXPECT_EQ(editor->layoutErrorText(),
              "node 'release' names widget for 'aloft.release', whose own widget is not interchangeable");
    EXPECT_EQ(editor->layoutDocument(), nullptr);
    EXPECT_EQ(editor->getWidth(), 714);
    EXPECT_EQ(editor->getHeight(), 448);
    EXPECT_NE(cell("aloft.release").momentaryButton, nullptr);

    // In the frame the three header labels are visible at these fixed bounds.
    R const labels[] = { { 14, 79, 188, 13 }, { 187, 79, 292, 13 }, { 464, 79, 236, 13 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(editor->headerLabel(i).isVisible()) << i;
        EXPECT_EQ(editor->headerLabel(i).getBounds(), labels[i]) << i;
    }
    auto const frame = editor->layoutFrame();
    EXPECT_EQ(frame.rightArea.getWidth(), 236);
    auto const right = editor->cellsInSlot(qw::spec::Slot::rightColumn);
    // The right column holds five cells in this order.
    ASSERT_EQ(right.size(), 5u);
    juce::StringArray ids;
    for (auto* c : right)
        ids.add(c->control->id);
    EXPECT_EQ(ids, juce::StringArray({ "aloft.freeze", "aloft.release", "aloft.view", "common.mix", "common.output" }));
    // Columns of 3 and 2.
    EXPECT_EQ(right[0]->getX(), right[2]->getX());
    EXPECT_EQ(right[3]->getX(), right[4]->getX());
    EXPECT_GT(right[3]->getX(), right[0]->getX());

    // The error box: dark red fill inside the top of the editor.
    auto const image = snapshot();
    // This pixel lies inside the error box, a dark fill with more red than green.
    auto const inside = image.getPixelAt(200, 70);
    EXPECT_GT(inside.getRed(), inside.getGreen());
    EXPECT_LT(inside.getBrightness(), 0.3f);
}

TEST(EditorLayoutValidation, AcceptsOnlyInterchangeableOverrides)
{
    qw::spec::EditorSpec spec;
    // Each control is added with an optional variation id, and a non-empty one makes a paired
    // knob.
    auto control = [&spec](char const* id, Widget widget, char const* variation = "") {
        qw::spec::Control c;
        c.id = id;
        c.widget = widget;
        c.variationId = variation;
        spec.controls.push_back(c);
    };
    control("a.set", Widget::setResetButton);
    control("a.hold", Widget::momentaryButton);
    control("a.pair", Widget::knob, "a.pair.var");
    control("a.plain", Widget::knob);

    struct Case
    {
        char const* id;
        Widget override;
        bool accepted;
    };
    // Set/reset and momentary buttons take no override. The paired knob takes only knob, and the
    // plain knob may become a vertical bar.
    Case const cases[] = {
        { "a.set", Widget::knob, false },         { "a.hold", Widget::textButton, false },
        { "a.pair", Widget::knob, true },         { "a.pair", Widget::horizontalSlider, false },
        { "a.plain", Widget::verticalBar, true },
    };
    for (auto const& c : cases)
    {
        qw::spec::LayoutDocument document;
        auto& node = document.nodes["n"];
        node.id = "n";
        node.parameters = { c.id };
        node.widgetOverride = c.override;
        // The last argument tells the validator which parameters a node names, here the node's own
        // list.
        auto const error = qw::ui::layoutValidationError(document, spec, [](auto const& n) { return n.parameters; });
        EXPECT_EQ(error.isEmpty(), c.accepted) << c.id << " " << (int) c.override;
        if (! c.accepted)
        {
            EXPECT_EQ(error, juce::String("node 'n' names widget for '") + c.id
                                 + "', whose own widget is not interchangeable");
        }
    }
}

// On a transparent 100 by 100 image, 10 black pixels make a legible picture and 9 do not. A
// uniform light grey image and a null image are both refused.
TEST(EditorHeaderPicture, KeepsOnlyLegiblePictures)
{
    auto logo = [](int darkPixels) {
        juce::Image image(juce::Image::ARGB, 100, 100, true);
        for (int i = 0; i < darkPixels; ++i)
            image.setPixelAt(i, 0, juce::Colours::black);
        return image;
    };
    juce::Image grey(juce::Image::ARGB, 50, 50, true);
    grey.clear(grey.getBounds(), juce::Colour(0xffc0c0c0));
    EXPECT_FALSE(qw::ui::isLegibleHeaderPicture(grey));
    EXPECT_TRUE(qw::ui::isLegibleHeaderPicture(logo(10)));
    EXPECT_FALSE(qw::ui::isLegibleHeaderPicture(logo(9)));
    EXPECT_FALSE(qw::ui::isLegibleHeaderPicture({}));
}

TEST(EditorBrandImages, KeepOnlyWarmColours)
{
    struct Case
    {
        juce::Colour in;
        juce::Colour out;
    };
    // One colour, 200,100,50, comes through unchanged. The other three opaque colours, 200,160,50,
    // 100,50,20 and pure blue, become black, and transparent black stays transparent black.
    Case const cases[] = {
        { juce::Colour(200, 100, 50), juce::Colour(200, 100, 50) },
        { juce::Colour(200, 160, 50), juce::Colours::black },
        { juce::Colour(100, 50, 20), juce::Colours::black },
        { juce::Colour(0, 0, 255), juce::Colours::black },
        { juce::Colours::transparentBlack, juce::Colours::transparentBlack },
    };
    for (auto const& c : cases)
    {
        // Each case recolours a single-pixel image in place.
        juce::Image image(juce::Image::ARGB, 1, 1, true);
        image.setPixelAt(0, 0, c.in);
        qw::ui::recolourBrandImage(image);
        EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), c.out.getARGB()) << c.in.toString();
    }
}

TEST(EditorCaptions, AutomaticCaptionsSplitTokensIntoWords)
{
    struct Case
    {
        char const* id;
        int tokens;
        char const* caption;
    };
    // The second argument is the number of dot-separated tokens taken from the end. "a.b.lowCut"
    // with 2 gives "B Low Cut", and a count of 9 on three tokens takes all of them. A count of 0
    // takes the last token as 1 would. A hyphen is kept as it is, and an id made only of dots
    // comes back unchanged.
    Case const cases[] = {
        { "a.b.lowCut", 2, "B Low Cut" },     { "aloft.capture.length", 1, "Length" },
        { "aloft.transition.fade-in", 1, "Fade-in" }, { "a.b.c", 9, "A B C" },
        { "a.b.c", 0, "C" },                   { "...", 1, "..." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(qw::ui::automaticCaption(c.id, c.tokens), c.caption) << c.id;
}

TEST_F(Editor, ThemeInstallationFollowsTheDocument)
{
    // Without brand.scale, the brand images come out at 42 by 42 and 141 by 18 instead of 30 by 30
    // and 102 by 13.
    auto document = qw::spec::baked::aloftTheme();
    document.base.scalars.erase("brand.scale");
    document.alterations.clear();
    qw::spec::Alteration only;
    only.name = "only";
    document.alterations["only"] = only;
    editor->installTheme(document);
    EXPECT_EQ(editor->brandMarkImage().getWidth(), 42);
    EXPECT_EQ(editor->brandMarkImage().getHeight(), 42);
    EXPECT_EQ(editor->brandWordmarkImage().getWidth(), 141);
    EXPECT_EQ(editor->brandWordmarkImage().getHeight(), 18);
    // Installing the theme replaces the alterations outright, so the single "only" alteration is
    // left and "hover" is gone.
    auto const& alterations = editor->editorTheme().alterations;
    EXPECT_EQ(alterations.size(), 1u);
    EXPECT_EQ(alterations.count("hover"), 0u);
    // The installed base tokens also become the shared tokens that Theme hands out.
    EXPECT_EQ(qw::ui::Theme::sharedTokens(), editor->editorTheme().baseTokens);

    qw::spec::ThemeDocument basicOnly;
    // A document holding only an empty "basic" style leaves no style tokens, no styled node tokens
    // and no brand mark.
    basicOnly.base.styles["basic"] = {};
    editor->installTheme(basicOnly);
    EXPECT_TRUE(editor->editorTheme().styleTokens.empty());
    EXPECT_TRUE(editor->editorTheme().styledNodeTokens.empty());
    EXPECT_FALSE(editor->brandMarkImage().isValid());
}

TEST_F(Editor, APulseWhoseEditorClosesAtOnceEndsAtZero)
{
    auto* target = processor->parameterState.getParameter("aloft.release");
    // The pulse sets release to 1 at once.
    editor->pulseReset("aloft.release");
    EXPECT_EQ(target->getValue(), 1.0f);
    // Destroying the editor mid-pulse sets release back to 0, and pumping messages afterwards does
    // not set it to 1 again.
    editor.reset();
    EXPECT_EQ(target->getValue(), 0.0f);
    qw::test::pumpMessages(100);
    EXPECT_EQ(target->getValue(), 0.0f);

    openEditor();
    // With an editor open, the pulse returns to 0 by itself within 30000 ms of pumping messages.
    editor->pulseReset("aloft.release");
    EXPECT_TRUE(qw::test::pumpUntil([&] { return target->getValue() == 0.0f; }, 30000));
}

TEST_F(Editor, ModalOwnerLimitsAccessibilityAndRestoresItExactly)
{
    auto* panel = editor->updatesPanel();
    auto& label = cell("aloft.capture.length");
    // One cell is made inaccessible first, so the restore must bring back false for it rather than
    // turn every component accessible again.
    label.setAccessible(false);
    // The accessibility of every descendant is recorded before the modal owner is set.
    std::vector<std::pair<juce::Component*, bool>> before;
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            before.emplace_back(child, child->isAccessible());
            walk(*child);
        }
    };
    walk(*editor);

    // While the updates panel is the modal owner it stays accessible, and the centre and the other
    // cells are not.
    editor->setModalOwner(panel);
    EXPECT_TRUE(panel->isAccessible());
    EXPECT_FALSE(editor->centre()->isAccessible());
    EXPECT_FALSE(cell("common.mix").isAccessible());
    // Clearing the owner must give each recorded component its exact earlier flag.
    editor->setModalOwner(nullptr);
    for (auto const& [component, accessible] : before)
        EXPECT_EQ(component->isAccessible(), accessible);
}

TEST_F(Editor, DegenerateSizesDoNotFault)
{
    // The sizes are zero, 1 by 1, very wide and short, and larger than the built 840 by 770.
    for (auto size : { R(0, 0, 0, 0), R(0, 0, 1, 1), R(0, 0, 3000, 40), R(0, 0, 1000, 900) })
    {
        editor->setBounds(size);
        editor->resized();
        // std::max keeps the image at least one pixel each way, so the zero-size case still has
        // something to paint into.
        juce::Image image(juce::Image::ARGB, std::max(1, size.getWidth()), std::max(1, size.getHeight()), true);
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
    }
}

}

namespace {

// paint() draws the placed nodes that resized() kept; they must be what a
// fresh layout pass gives after every visibility change.
TEST_F(Editor, KeptPlacedNodesEqualAFreshPassAfterVisibilityChanges)
{
    // A fresh pass lays the tree out over the editor trimmed from the top to where the kept first
    // node begins. The frame is fetched but not used.
    auto fresh = [this] {
        auto const frame = editor->layoutFrame();
        auto area = editor->getLocalBounds();
        area = area.withTrimmedTop(editor->placedNodes().front().bounds.getY());
        juce::ignoreUnused(frame);
        return qw::spec::layoutTree(*editor->layoutDocument(), area, editor->controlCountsForTree());
    };
    // Two placements are equal only if they hold the same nodes with the same bounds, in the same
    // order.
    auto same = [](std::vector<qw::spec::PlacedNode> const& a, std::vector<qw::spec::PlacedNode> const& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].node != b[i].node || a[i].bounds != b[i].bounds)
                return false;
        return true;
    };
    EXPECT_TRUE(same(editor->placedNodes(), fresh()));
    // The changes switch to LFO mode and back and to the other view and back, and each is followed
    // by a tick.
    std::function<void()> const changes[] = {
        [this] { setPlain("aloft.movement.mode", 1.0f); },
        [this] { processor->setView(1); },
        [this] { setPlain("aloft.movement.mode", 0.0f); },
        [this] { processor->setView(0); },
    };
    for (size_t i = 0; i < std::size(changes); ++i)
    {
        changes[i]();
        tick();
        EXPECT_TRUE(same(editor->placedNodes(), fresh())) << i;
    }
}

// The captions of one group (a box with a group title, or the live row
// outside every box) are drawn at one size: the largest at which each of them
// fits its place, never below 10 px. Fitted one by one, the Transition box
// showed three sizes side by side and Lookahead was smaller than Length and
// Offset beside it.
TEST_F(Editor, CaptionsOfAGroupShareTheLargestSizeAtWhichAllFit)
{
    struct Group
    {
        char const* name;
        std::vector<char const*> ids;
    };
    Group const groups[] = {
        { "live row", { "aloft.attack.threshold", "aloft.attack.cooldown" } },
        { "Grain", { "aloft.grain.position.var", "aloft.grain.length.val", "aloft.grain.pitch.val", "aloft.grain.reverse" } },
        { "Grain Filter", { "aloft.filter.frequency.val", "aloft.filter.q.val" } },
        { "Stereo", { "aloft.stereo.offset.val", "aloft.stereo.width" } },
        { "Cloud", { "aloft.cloud.grains", "aloft.cloud.jitter", "aloft.cloud.dropout" } },
        { "Movement", { "aloft.movement.start", "aloft.movement.target", "aloft.movement.decay", "aloft.movement.width" } },
        { "Capture", { "aloft.capture.length", "aloft.capture.offset", "aloft.capture.lookahead" } },
        { "Transition", { "aloft.transition.fade-in", "aloft.transition.crossfade", "aloft.transition.fade-out" } },
        { "Outputs", { "common.mix", "common.output" } },
    };
    for (auto const& group : groups)
    {
        SCOPED_TRACE(group.name);
        std::vector<float> heights;
        // At least one caption must be tight, either filling its width to within half a pixel or
        // already at 15 px or more. Otherwise a larger shared size would have fitted them all.
        bool oneIsTight = false;
        for (auto const* id : group.ids)
        {
            auto* label = cell(id).label.get();
            ASSERT_NE(label, nullptr) << id;
            auto const font = label->getFont();
            // The room a caption has is the label's bounds less its border.
            auto const area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
            float const width = font.getStringWidthFloat(label->getText());
            EXPECT_GE(font.getHeight(), qw::ui::Theme::minimumTextHeight) << id;
            // Half a pixel of slack allows for rounding in the measured string width.
            EXPECT_LE(width, (float) area.getWidth() + 0.5f) << label->getText() << " does not fit";
            oneIsTight = oneIsTight || width >= (float) area.getWidth() - 0.5f || font.getHeight() >= 15.0f;
            heights.push_back(font.getHeight());
        }
        // Every caption in the group is compared with the first one, so they must all share one
        // height.
        for (auto const h : heights)
            EXPECT_FLOAT_EQ(h, heights.front()) << "caption heights differ";
        EXPECT_TRUE(oneIsTight) << "a larger size would fit every caption";
    }
}

// Captions that did not fit their place: each keeps a legible size and fits
// its place without being squeezed sideways.
TEST_F(Editor, CaptionsFitTheirPlaceAtALegibleSize)
{
    struct Caption
    {
        char const* id;
        char const* text;
    };
    // These four captions are shown in full. Each must keep at least the minimum text height and
    // still fit its width within half a pixel.
    Caption const captions[] = { { "aloft.attack.threshold", "Threshold" }, { "aloft.attack.cooldown", "Cooldown" },
                                 { "aloft.capture.lookahead", "Lookahead" }, { "aloft.transition.crossfade", "Crossfade" } };
    for (auto const& c : captions)
    {
        auto* label = cell(c.id).label.get();
        ASSERT_NE(label, nullptr) << c.id;
        EXPECT_EQ(label->getText(), c.text);
        auto const font = label->getFont();
        auto const area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
        EXPECT_GE(font.getHeight(), qw::ui::Theme::minimumTextHeight) << c.text;
        EXPECT_LE(font.getStringWidthFloat(c.text), (float) area.getWidth() + 0.5f) << c.text << " is squeezed sideways";
    }
}

}

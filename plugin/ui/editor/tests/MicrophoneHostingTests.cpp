/*
 * Tests how the editor hosts the microphone views. With the stage form it embeds a stage view and
 * builds no toggle; with the panel form it builds a hidden workspace panel plus a header toggle.
 * The fixture builds the editor from a shared test processor, then stops its timer and clears the
 * processor's log, so each test drives timerCallback by hand and sees only the calls it causes.
 * The tests pin bounds, identifiers, theme colours and fonts. They check that opening the
 * workspace hides the other content and closing puts back what it found, that ticks refresh views
 * only on a new revision or changed state, and that texts fit and contrast.
 */
#include "support/MicrophoneTestProcessor.h"

#include "plugin/ui/Theme.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/presets/UserPresetControls.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/MicrophoneStage.h"
#include "plugin/updater/panel/UpdaterPanel.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {

using qw::test::MicrophoneForm;
using qw::test::MicrophoneTestProcessor;
using R = juce::Rectangle<int>;

// The processor is created with the fixture, so a test can set its geometry or stage state before
// open builds the editor from it.
struct Hosting : ::testing::Test
{
    // The old editor is destroyed before the new one is built, so at most one editor exists at a
    // time.
    void open(MicrophoneForm form, juce::String const& view = "microphone.stage",
              std::function<void(qw::spec::EditorSpec&)> const& edit = {})
    {
        editor.reset();
        editor = qw::test::makeMicrophoneEditor(*processor, form, view, edit);
        // The tests run the ticks themselves.
        timerWasRunning = editor->isTimerRunning();
        // The timer state is recorded first, so a test can still check that construction started
        // it; stopping it means only explicit timerCallback calls tick.
        editor->stopTimer();
        processor->log.clear();
    }

    // The editor is destroyed first so it never outlives the processor it was built from.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<MicrophoneTestProcessor> processor = std::make_unique<MicrophoneTestProcessor>();
    std::unique_ptr<qw::ui::QWEditor> editor;
    bool timerWasRunning = false;
};

TEST_F(Hosting, BothStagePicturesGiveTheStageAndNoToggle)
{
    open(MicrophoneForm::stage);
    auto* stage = editor->microphoneStageView();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(editor->microphoneWorkspace(), nullptr);
    EXPECT_EQ(editor->microphoneWorkspaceToggle(), nullptr);
    EXPECT_TRUE(stage->isVisible());
    EXPECT_EQ(stage->getBounds(), R(3, 64, 834, 204));
    EXPECT_EQ(stage->getComponentID(), "qw.microphone.stage");
    EXPECT_EQ(stage->getTitle(), "Microphone Positions");
    EXPECT_TRUE(timerWasRunning);
    // Construction has already shown revision 1; the tick below checks that it stays there.
    EXPECT_EQ(stage->shownRevision, 1u);

    auto const& colours = editor->editorTheme().baseTokens.colours;
    // Looks up a theme colour token, falling back to a fixed colour, so the expectations hold
    // whether or not the theme defines the token.
    auto tokenOr = [&colours](char const* name, juce::uint32 fallback) {
        auto const found = colours.find(name);
        return found != colours.end() ? found->second : juce::Colour(fallback);
    };
    EXPECT_EQ(stage->frameColour, tokenOr("draw", 0xffe3e8ee));
    EXPECT_EQ(stage->accentColour, tokenOr("accent", 0xffd47b4e));
    EXPECT_EQ(stage->textColour, tokenOr("fg", 0xff202429));
    EXPECT_FLOAT_EQ(stage->labelFont.getHeight(), qw::ui::Theme::minimumTextHeight);
    // The typeface is compared only when the theme can supply it.
    if (qw::ui::Theme::typefaceFor("plexmono") != nullptr)
    {
        EXPECT_EQ(stage->labelFont.getTypefacePtr(), qw::ui::Theme::typefaceFor("plexmono"));
    }

    // Headless the stage is not showing, so the tick leaves it alone.
    ++processor->current.revision;
    editor->timerCallback();
    EXPECT_EQ(stage->shownRevision, 1u);
}

TEST_F(Hosting, AMissingStagePictureGivesTheToggleAndAHiddenPanel)
{
    open(MicrophoneForm::panel);
    EXPECT_EQ(editor->microphoneStageView(), nullptr);
    auto* panel = editor->microphoneWorkspace();
    auto* toggle = editor->microphoneWorkspaceToggle();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->getBounds(), R(0, 67, 840, 703));
    // The width is forced to 56 so only the position and height are pinned here; the width is
    // checked against the text in a later test.
    EXPECT_EQ(toggle->getBounds().withWidth(56), R(420, 43, 56, 18));
    EXPECT_EQ(toggle->getButtonText(), "Microphones");
    EXPECT_EQ(toggle->getComponentID(), "qw.microphone.toggle");
    EXPECT_EQ(toggle->getName(), "Microphone Workspace");
    EXPECT_EQ(toggle->getTooltip(), "Open or close the microphone workspace");
    ASSERT_NE(editor->presetBar(), nullptr);
    EXPECT_EQ(editor->presetBar()->getY(), 14);
    // The updates panel may be absent; its chrome is checked only when it exists.
    if (auto* updates = editor->updatesPanel())
    {
        EXPECT_EQ(updates->chromeBounds.getY(), 18);
    }
    EXPECT_TRUE(panel->topImage.isValid());
    EXPECT_FALSE(panel->sideImage.isValid());
}

TEST_F(Hosting, OpeningHidesTheContentAndClosingRestoresWhatItFound)
{
    // Moves common.output into the header slot, so exactly that cell is expected to stay visible
    // while the workspace is open.
    open(MicrophoneForm::panel, "aloft.frozen", [](qw::spec::EditorSpec& spec) {
        for (auto& c : spec.controls)
            if (c.id == "common.output")
                c.slot = qw::spec::Slot::header;
    });
    auto* toggle = editor->microphoneWorkspaceToggle();
    auto* panel = editor->microphoneWorkspace();
    // A cell hidden before opening (as the activity would have it).
    auto* hiddenBefore = editor->cellFor("aloft.grain.length.val");
    ASSERT_NE(hiddenBefore, nullptr);
    // Hides the cell both as a component and through its visible field, so the snapshot below
    // records it hidden.
    hiddenBefore->setVisible(false);
    hiddenBefore->visible = false;

    // Snapshot of every direct child's visibility, compared after closing to prove the restore.
    std::vector<std::pair<juce::Component*, bool>> before;
    for (auto* c : editor->getChildren())
        before.emplace_back(c, c->isVisible());

    toggle->triggerClick();
    // Lets any asynchronous work started by the click run before the checks.
    qw::test::pumpMessages(20);
    ASSERT_TRUE(editor->isMicrophoneWorkspaceVisible());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(editor->presetBar()->isVisible());
    EXPECT_FALSE(editor->centre()->isVisible());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(editor->headerLabel(i).isVisible());
    // The streamed message names the failing control.
    for (auto* cell : editor->allCells())
        EXPECT_EQ(cell->isVisible(), cell->control->id == "common.output") << cell->control->id;
    EXPECT_TRUE(toggle->isVisible());

    // A tick while open brings back no cell the activity calls visible.
    editor->timerCallback();
    EXPECT_FALSE(hiddenBefore->isVisible());
    EXPECT_FALSE(editor->cellFor("aloft.grain.pitch.val")->isVisible());

    // Close from the panel: the toggle goes off without its handler running.
    int toggleClicks = 0;
    // Wraps the existing handler in a counter, so the test can show that closing from the panel
    // never routes through the toggle's click.
    auto const handler = toggle->onClick;
    toggle->onClick = [&] { ++toggleClicks; handler(); };
    panel->closeButton.triggerClick();
    qw::test::pumpMessages(20);
    EXPECT_EQ(toggleClicks, 0);
    EXPECT_FALSE(toggle->getToggleState());
    EXPECT_FALSE(editor->isMicrophoneWorkspaceVisible());
    for (auto const& [c, wasVisible] : before)
        EXPECT_EQ(c->isVisible(), wasVisible) << c->getComponentID() << " " << c->getName() << " " << typeid(*c).name();

    // The first tick after closing lets the activity show the cell again.
    editor->timerCallback();
    EXPECT_TRUE(hiddenBefore->isVisible());

    // A click whose state matches the workspace does nothing.
    toggle->setToggleState(false, juce::dontSendNotification);
    // Calls the handler directly with the toggle already off while the workspace is closed, so
    // nothing should open.
    toggle->onClick();
    EXPECT_FALSE(editor->isMicrophoneWorkspaceVisible());
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(Hosting, TicksRefreshThePanelOnlyWhileItShows)
{
    open(MicrophoneForm::panel);
    auto* panel = editor->microphoneWorkspace();
    // While the panel is hidden, the revision 5 data must not be read: shownRevision stays at 1.
    processor->current.microphones[0].levelDb = -20.0f;
    processor->current.revision = 5;
    editor->timerCallback();
    EXPECT_EQ(panel->shownRevision, 1u);

    // Once shown, one tick reads revision 5 and the strip level takes the -20 dB value.
    editor->setMicrophoneWorkspaceVisible(true);
    editor->timerCallback();
    EXPECT_EQ(panel->shownRevision, 5u);
    EXPECT_DOUBLE_EQ(panel->strips[0].level.getValue(), -20.0);

    // Same revision: no further read.
    processor->log.clear();
    editor->timerCallback();
    for (auto const& c : processor->log)
        EXPECT_NE(c.op, "read");
}

TEST_F(Hosting, StringsStageTakesItsNodeAndRepaintsOnVisibleChanges)
{
    // The geometry and beta are set before open because the editor is built from the processor.
    processor->geometry.width = 400.0f;
    processor->geometry.height = 100.0f;
    processor->stage.beta = 0.1f;
    open(MicrophoneForm::panel, "strings.stage");
    auto* stage = editor->stringsStageView();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getBounds(), R(3, 64, 834, 204));
    bool self = true, children = true;
    // Both flags false means the stage lets every click pass through to what lies beneath it.
    stage->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    EXPECT_FLOAT_EQ(stage->font.getHeight(), 15.0f);

    // Each change is applied on top of the previous ones, then one tick runs; stored says whether
    // the stage's copy should then match the processor's beta and note.
    struct Step
    {
        std::function<void(qw::ui::strings::StageState&)> change;
        bool stored;
    };
    // Beta goes from 0.1 to 0.1004 and the stage is expected to keep 0.1; the next step brings it
    // to 0.101, a 0.001 change from the stored value, and that one is expected to be taken.
    Step const steps[] = {
        { [](auto& s) { s.beta += 0.0004f; }, false },
        { [](auto& s) { s.beta += 0.0006f; }, true },
        { [](auto& s) { s.note = 64; }, true },
        { [](auto& s) { s.markerMode = 2; }, true },
        { [](auto& s) { s.stringIndex = 2; }, true },
        { [](auto& s) { s.openNote = 55; }, true },
    };
    for (auto const& step : steps)
    {
        step.change(processor->stage);
        editor->timerCallback();
        EXPECT_EQ(stage->state.beta == processor->stage.beta && stage->state.note == processor->stage.note, step.stored);
    }
}


// Paints the component and its children into a transparent ARGB image of its own size; passing
// false keeps the component's alpha applied.
juce::Image render(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

// The toggle's text is drawn whole at the button's own font: not made
// smaller, not cut with an ellipsis. Nothing else in the header moves.
TEST_F(Hosting, TheWorkspaceToggleShowsItsWholeTextAtTheButtonsFont)
{
    open(MicrophoneForm::panel);
    auto* toggle = editor->microphoneWorkspaceToggle();
    ASSERT_NE(toggle, nullptr);
    // The font the look-and-feel would use for this button at its current height, so the
    // measurement matches what is drawn.
    auto const font = toggle->getLookAndFeel().getTextButtonFont(*toggle, toggle->getHeight());
    EXPECT_GE(font.getHeight(), qw::ui::Theme::minimumTextHeight);
    // The button's rounded ends keep 6 px on either side free of text.
    EXPECT_LE(font.getStringWidthFloat(toggle->getButtonText()), (float) toggle->getWidth() - 12.0f)
        << "width " << toggle->getWidth();
    EXPECT_EQ(toggle->getPosition(), juce::Point<int>(420, 43));
    EXPECT_EQ(toggle->getHeight(), 18);
    EXPECT_EQ(editor->presetBar()->getBounds().getY(), 14);
    // The preset bar must start right of the toggle and end above its top, so the two never
    // overlap.
    EXPECT_GE(editor->presetBar()->getX(), toggle->getRight()) << "the toggle reaches under the preset bar";
    EXPECT_LE(editor->presetBar()->getBottom(), toggle->getY());
}

// Every text of the stage at a legible size that fits the box it is drawn in.
TEST_F(Hosting, TheStageTextsAreLegibleAndFitTheirBoxes)
{
    open(MicrophoneForm::stage);
    auto* stage = editor->microphoneStageView();
    ASSERT_NE(stage, nullptr);
    auto const& font = stage->labelFont;
    // A text with the width and height of the box it is drawn in.
    struct Text
    {
        juce::String text;
        float width, height;
    };
    // The SIDE and FRONT titles take their view's width; ON and OFF use fixed 32 by 12 boxes.
    std::vector<Text> texts { { "SIDE", stage->rectFor(qw::ui::MicrophoneStage::Side).getWidth(), 13.0f },
                              { "FRONT", stage->rectFor(qw::ui::MicrophoneStage::Front).getWidth(), 13.0f },
                              { "ON", 32.0f, 12.0f },
                              { "OFF", 32.0f, 12.0f } };
    auto const& scene = stage->scene;
    ASSERT_GT(scene.microphoneCount, 0u);
    // Each microphone adds three texts, so the list grows by three per entry in the scene.
    for (std::uint64_t i = 0; i < scene.microphoneCount; ++i)
    {
        auto const& m = scene.microphones[i];
        texts.push_back({ m.id, 22.0f, 16.0f });          // legend id
        texts.push_back({ m.modelName, 72.0f, 16.0f });   // legend model
        texts.push_back({ m.id, 24.0f, 12.0f });          // label beside the capsule
    }
    // The one label font must be at least the theme minimum, no taller than any box, and narrow
    // enough for each string.
    for (auto const& t : texts)
    {
        EXPECT_GE(font.getHeight(), qw::ui::Theme::minimumTextHeight) << t.text;
        EXPECT_LE(font.getHeight(), t.height) << t.text;
        EXPECT_LE(font.getStringWidthFloat(t.text), t.width) << t.text;
    }
}

// The view titles stand on the layout's dark surface: their ink reaches a
// contrast of 4.5:1 or more against the pixels around them.
TEST_F(Hosting, TheStageTitlesAreLegibleOnTheSurfaceBehindThem)
{
    open(MicrophoneForm::stage);
    auto* stage = editor->microphoneStageView();
    ASSERT_NE(stage, nullptr);
    // The whole editor is rendered so the titles appear over the real surface behind the stage.
    auto const image = render(*editor);
    for (auto view : { qw::ui::MicrophoneStage::Side, qw::ui::MicrophoneStage::Front })
    {
        // rectFor is in stage coordinates; adding the stage's position moves it into the rendered
        // editor's pixels.
        auto const area = stage->rectFor(view).translated((float) stage->getX(), (float) stage->getY());
        // The title's band, and a pixel of the surface at its right end where
        // no letter reaches.
        auto const band = juce::Rectangle<float>(area.getX(), area.getY() - 16.0f, area.getWidth(), 13.0f).toNearestInt();
        auto const surface = image.getPixelAt(band.getRight() - 2, band.getCentreY());
        // Starts at 1.0, the ratio of a colour against itself, so if no row of the band matches
        // the surface the check fails.
        double best = 1.0;
        // Rows the surface does not fill (an edge line drawn along the
        // stage's top) are not the title's background.
        for (int y = band.getY(); y < band.getBottom(); ++y)
            if (image.getPixelAt(band.getRight() - 2, y) == surface)
                for (int x = band.getX(); x < band.getX() + 60; ++x)
                    best = std::max(best, qw::ui::Theme::contrastRatio(image.getPixelAt(x, y), surface));
        // Only the first 60 pixels of each qualifying row are scanned, and the best contrast found
        // there must reach 4.5.
        EXPECT_GE(best, 4.5) << "view " << (int) view << " on " << surface.toDisplayString(true);
    }
}

}

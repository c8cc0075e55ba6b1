/*
 * Builds the shared editor and keeps it working. construct() loads the theme images, asks the
 * processor for each optional interface (stage source, centre sources, preset services, updater,
 * microphone scene, text readouts, control activity) and adds a view only for those the processor
 * provides. It then checks the layout document, installs the theme and builds one cell per
 * control. A 33 ms timer starts only when something needs polling, and the window size comes from
 * the layout's natural size. The file also holds the widget-override check, the header picture's
 * legibility test, the modal accessibility suppression, the microphone workspace's show/hide
 * bookkeeping and the pulse reset, whose pending resets the destructor finishes.
 */
#include "plugin/ui/editor/QWEditor.h"

#include "plugin/processor/OutputProcessor.h"
#include "plugin/processor/PluginBase.h"
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/BuiltinTheme.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/ControlSemantics.h"
#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/editor/PresetServices.h"
#include "plugin/ui/editor/QWEditorGeometry.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/StringsStage.h"
#include "plugin/ui/TextReadout.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/presets/UserPresetControls.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/MicrophoneStage.h"
#include "plugin/ui/sibling/StrataCentre.h"
#include "plugin/updater/panel/UpdaterPanel.h"

#include <algorithm>

namespace qw::ui {
namespace {

// A language the editor can show, and the embedded translation file for it.
struct Language
{
    // Matched with startsWith against the lower-cased user and display language names, so it only
    // matches when written in lower case.
    const char* prefix;
    // Name of the embedded text passed to loadNamedText; an empty load clears the mappings instead
    // of installing them.
    const char* resource;
};

// This product ships no translations.
std::vector<Language> const& translatedLanguages()
{
    // Empty, so installHostLocale never finds a match and leaves the current string mappings as
    // they are.
    static std::vector<Language> const languages;
    return languages;
}

void installHostLocale()
{
    // A function-local static, so the matching runs once per process and later editors skip it.
    static bool const installed = [] {
        auto const user = juce::SystemStats::getUserLanguage().toLowerCase();
        auto const display = juce::SystemStats::getDisplayLanguage().toLowerCase();
        for (auto const& language : translatedLanguages())
        {
            if (! user.startsWith(language.prefix) && ! display.startsWith(language.prefix))
                continue;
            // setCurrentMappings takes ownership of the LocalisedStrings created for it.
            auto const text = loadNamedText(language.resource);
            if (text.isNotEmpty())
                juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(text, false));
            else
                juce::LocalisedStrings::setCurrentMappings(nullptr);
            // The first matching entry wins, so the list's order sets the priority between
            // languages.
            break;
        }
        return true;
    }();
    juce::ignoreUnused(installed);
}

// A failed load leaves the target as it was, so a missing asset never replaces an image already
// held with an invalid one.
void storeIfValid(juce::Image& target, juce::Image image)
{
    if (image.isValid())
        target = std::move(image);
}

} // namespace

QWEditor* createSharedEditor(qw::core::OutputProcessor& processor)
{
    // The output-section controls are appended after the product's own, and construct() builds
    // cells in that order.
    auto spec = processor.buildEditorSpec();
    for (auto& control : processor.outputSectionControls())
        spec.controls.push_back(std::move(control));
    return new QWEditor(processor, processor.parameterState, std::move(spec));
}

juce::String EditorTooltipWindow::getTipFor(juce::Component& component)
{
    // Returning an empty tip hides it. The base class also refuses tips while its process is not
    // in front, and this override drops that check.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || component.isCurrentlyBlockedByAnotherModalComponent())
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*>(&component))
        return client->getTooltip();
    return {};
}

// Without a document of its own, construct() falls back to the built-in layout. The tooltip window
// is parented to the editor and uses a 700 ms delay.
QWEditor::QWEditor(juce::AudioProcessor& owner, juce::AudioProcessorValueTreeState& tree, qw::spec::EditorSpec description)
    : juce::AudioProcessorEditor(owner), parameterTree(tree), spec(std::move(description)), tooltipWindow(this, 700)
{
    construct(std::nullopt);
}

QWEditor::QWEditor(juce::AudioProcessor& owner, juce::AudioProcessorValueTreeState& tree, qw::spec::EditorSpec description,
                   qw::spec::LayoutDocument layoutDocument)
    : juce::AudioProcessorEditor(owner), parameterTree(tree), spec(std::move(description)), tooltipWindow(this, 700)
{
    construct(std::move(layoutDocument));
}

void QWEditor::construct(std::optional<qw::spec::LayoutDocument> layoutDocument)
{
    // Runs before localiseSpec so the description's texts are translated with the host's mappings
    // already in place.
    installHostLocale();
    localiseSpec(spec);
    setLookAndFeel(&theme);
    registerEmbeddedTypefaces();

    storeIfValid(theme.buttonBaseImage, loadThemeAssetImage(theme.asset("buttonBase"), 0, 0));
    storeIfValid(theme.sliderTrackImage, loadNamedImage("slider_recessed_track_png"));
    storeIfValid(theme.knobBaseImage, loadNamedImage("knob_base_png"));
    storeIfValid(theme.knobDialImage, loadNamedImage("knob_dial_png"));
    storeIfValid(theme.knobOverlayImage, loadNamedImage("knob_overlay_png"));
    // Assigned even when invalid, unlike the theme images above, so a missing texture leaves a
    // null image.
    panelTexture = loadThemeAssetImage(theme.asset("panelTexture"), 0, 0);
    surfaceTexture = loadThemeAssetImage(theme.asset("surfaceTexture"), 0, 0);
    // The textures change what the surface paints, so kept underlays and the opaqueness test must
    // be redone after they load.
    dropUnderlays();
    updateOpaqueness();

    if (auto picture = loadNamedImage(spec.brandImage); picture.isValid())
    {
        // The picture kept is this ARGB copy, and the legibility test reads its per-pixel alpha.
        picture = picture.convertedToFormat(juce::Image::ARGB);
        if (isLegibleHeaderPicture(picture))
            headerImage = picture;
    }
    // With centre kind 0 the centre shows the product picture; kind 1 builds a live centre further
    // down.
    if (spec.centreKind == 0)
        productImage = loadNamedImage(spec.centreImage);

    // The strings stage takes the centre in place of the product picture, which is cleared below.
    // It lets clicks through to what lies under it and needs the timer to follow its state.
    if (auto* stageSource = dynamic_cast<strings::StageSource*>(&processor))
    {
        auto picture = loadNamedImage(stageSource->stageImageName());
        stringsStage = std::make_unique<strings::StringsStage>(*stageSource, picture, stageSource->stageGeometry(),
                                                               stageSource->stageState(), Theme::sansOptions(14.0f));
        stringsStage->setInterceptsMouseClicks(false, false);
        stringsStage->setOpaque(false);
        if (auto face = Theme::typefaceFor("plexmono"))
            stringsStage->font = juce::Font(face).withHeight(15.0f);
        else
            stringsStage->font = Theme::sansOptions(15.0f);
        addAndMakeVisible(*stringsStage);
        needsPolling = true;
        productImage = {};
    }

    // Probed once; both live centres and their lambdas use this pointer.
    auto* base = dynamic_cast<qw::core::PluginBase*>(&processor);
    if (spec.centreKind == 1 && base != nullptr)
    {
        if (auto const* source = base->getAloftVisualSource())
        {
            aloftCentre = std::make_unique<AloftCentre>(
                *source, &parameterTree, [base] { return base->getCurrentView(); },
                [base] { return base->getSpectrumMode(); });
            // The centre can fetch the pixels painted under it, plus a generation number that
            // changes when an underlay is dropped or rebuilt. The number reads 0 while no centre
            // area is kept.
            aloftCentre->setUnderlay({ [this](juce::Rectangle<int> area) { return pixelsUnderCentre(area); },
                                       [this] { return keptCentreArea().isEmpty() ? std::uint64_t { 0 } : underlayGeneration; } });
            addAndMakeVisible(*aloftCentre);
        }
        // The strata centre is only a fallback for a plug-in base without an aloft visual source,
        // and create() may give null.
        if (aloftCentre == nullptr)
        {
            strataCentre = StrataCentre::create(*base);
            if (strataCentre != nullptr)
                addAndMakeVisible(*strataCentre);
        }
    }

    // Must come before the cells are built: an accepted document's widget overrides rewrite the
    // controls' widgets that buildControl reads. A rejected one leaves layout null.
    validateLayout(layoutDocument ? std::move(*layoutDocument) : qw::spec::baked::aloftLayout());
    installTheme(qw::spec::baked::aloftTheme());

    for (auto const& control : spec.controls)
        buildControl(control);

    // Preset bar mode 2 leaves the bar out; every other mode builds it.
    if (spec.presetBarMode != 2)
    {
        presetControls = std::make_unique<UserPresetControls>(processor, spec.productName, makePresetServices(processor));
        addAndMakeVisible(*presetControls);
    }

    // Indexed together with headerTexts and headerLabels, all three of length 3, so each label
    // gets its own id and text.
    static char const* const headerIds[] = { "qw.header.left", "qw.header.centre", "qw.header.right" };
    juce::String const headerTexts[] = { spec.headers.leftText, spec.headers.centreText, spec.headers.rightText };
    for (size_t i = 0; i < headerLabels.size(); ++i)
    {
        auto& label = headerLabels[i];
        label.setComponentID(headerIds[i]);
        label.setText(headerTexts[i], juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setMinimumHorizontalScale(0.65f);
        label.setColour(juce::Label::textColourId, Theme::colourOr(theme.baseTokens, "fg", "fg"));
        label.setInterceptsMouseClicks(false, false);
        // The header text serves as the accessible title, with no description.
        setControlSemantics(label, headerTexts[i], "");
        addAndMakeVisible(label);
    }

    // The about button exists only when the description has about text.
    if (spec.aboutText.isNotEmpty())
    {
        aboutButton = std::make_unique<juce::TextButton>("i");
        aboutButton->setButtonText("i");
        aboutButton->setComponentID("qw.about.button");
        auto const title = juce::translate("About") + " " + spec.productName;
        setControlSemantics(*aboutButton, title, spec.aboutText);
        aboutButton->setTooltip(spec.aboutText);
        Theme::configureWhiteButton(*aboutButton);
        juce::Component::SafePointer<juce::TextButton> button(aboutButton.get());
        aboutButton->onClick = [title, text = spec.aboutText, button] {
            // showAsync returns at once; with a null callback, the single OK button only closes
            // the box.
            juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                             .withIconType(juce::MessageBoxIconType::InfoIcon)
                                             .withTitle(title)
                                             .withMessage(text)
                                             .withButton(juce::translate("OK"))
                                             .withAssociatedComponent(button.getComponent()),
                                         nullptr);
        };
        addAndMakeVisible(*aboutButton);
    }

    // Kept as raw pointers into the processor; null disables the activity refresh or the overlay.
    controlActivity = dynamic_cast<qw::spec::ControlActivity*>(&processor);
    overlaySource = dynamic_cast<qw::spec::CentreOverlaySource*>(&processor);

    if (auto* updaterSource = dynamic_cast<qw::spec::UpdaterSource*>(&processor))
        if (auto session = updaterSource->updaterSession())
        {
            updaterPanel = std::make_unique<UpdaterPanel>(std::move(session), theme);
            addAndMakeVisible(*updaterPanel);
            // A weak reference, so a modal change reported after the editor is gone does nothing.
            juce::WeakReference<QWEditor> self(this);
            updaterPanel->onModalChanged = [self](juce::Component* owner) {
                if (auto* editor = self.get())
                    editor->setModalOwner(owner);
            };
        }

    microphoneSource = dynamic_cast<qw::spec::MicrophoneSceneSource*>(&processor);
    textReadoutSource = dynamic_cast<qw::spec::TextReadoutSource*>(&processor);
    if (textReadoutSource != nullptr)
        needsPolling = true;

    if (spec.microphoneWorkspace.enabled && microphoneSource != nullptr)
        buildMicrophoneViews();

    // Both flags read cells, so they must follow the buildControl loop above.
    bool const anySetReset = std::any_of(cells.begin(), cells.end(), [](Cell* c) { return c->setResetButton != nullptr; });
    bool const anyLive = std::any_of(cells.begin(), cells.end(),
                                     [](Cell* c) { return static_cast<bool>(c->control->liveProportion); });
    // Without any of these the timer never starts and the editor never polls.
    if (controlActivity != nullptr || (overlaySource != nullptr && spec.overlayKind.isNotEmpty()) || microphonePanel != nullptr
        || updaterPanel != nullptr || anySetReset || anyLive || needsPolling || presetControls != nullptr)
        startTimer(33);

    // Lets every child added since setLookAndFeel pick up the theme's colours and images.
    sendLookAndFeelChange();
    // The first activity is applied before the first paint, not on the first tick.
    refreshControlActivity();

    // The default size, set first because layoutTreeArea below measures from the local bounds.
    setSize(714, 448);
    setResizable(false, false);
    // With a rejected layout, layout is null and the window keeps 714 by 448.
    if (layout != nullptr)
    {
        auto const counts = controlCountsForTree();
        qw::spec::Size natural;
        if (auto const* root = layout->rootNode())
            natural = qw::spec::naturalSize(*layout, *root, counts);
        // The tree starts below the frame's top, so the height adds that offset. For example, a
        // natural 700 by 300 with top 60 gives 700 by 360. A zero natural dimension falls back to
        // the default.
        auto const top = layoutTreeArea(getLocalBounds(), layoutFrame()).getY();
        setSize(natural.width > 0 ? natural.width : 714, natural.height > 0 ? top + natural.height : 448);
    }
}

QWEditor::~QWEditor()
{
    // Stopping the timer first keeps a tick from running during teardown. The look-and-feel is
    // cleared while the theme member still exists.
    stopTimer();
    setLookAndFeel(nullptr);
    // A pulse whose reset has not run would leave its trigger stuck at 1 (the
    // next pulse would have no rising edge): lower it now, as the reset would.
    for (auto const& id : pendingPulses)
        if (auto* parameter = parameterTree.getParameter(id))
            parameter->setValueNotifyingHost(0.0f);
}

// A rejected document only records its message and keeps any earlier layout. An accepted one
// rewrites each overridden control's widget, then drops the size table and underlays that belonged
// to the previous document.
void QWEditor::validateLayout(qw::spec::LayoutDocument document)
{
    // Checked before any control is rewritten, so a rejected document changes nothing in spec.
    auto const message = layoutValidationError(document, spec, [this](qw::spec::LayoutNode const& node) {
        return parameterIdsForNode(node);
    });
    if (message.isNotEmpty())
    {
        layoutError = message;
        return;
    }
    for (auto const& [nodeId, node] : document.nodes)
    {
        if (! node.widgetOverride)
            continue;
        for (auto const& id : parameterIdsForNode(node))
            for (auto& control : spec.controls)
                if (control.id == id)
                    control.widget = *node.widgetOverride;
    }
    sizeTable.reset();
    dropUnderlays();
    layout = std::make_unique<qw::spec::LayoutDocument>(std::move(document));
    layoutError = {};
}

// Returns the first offending node. A set/reset or momentary control can never be overridden, and
// a control with a variation id only by a knob. Example: variation id set and override slider
// gives the message; override knob passes.
juce::String layoutValidationError(qw::spec::LayoutDocument const& document, qw::spec::EditorSpec const& spec,
                                   std::function<juce::StringArray(qw::spec::LayoutNode const&)> const& idsForNode)
{
    for (auto const& [nodeId, node] : document.nodes)
    {
        if (! node.widgetOverride)
            continue;
        for (auto const& id : idsForNode(node))
            for (auto const& control : spec.controls)
            {
                if (control.id != id)
                    continue;
                bool const fixedKind = control.widget == qw::spec::Widget::setResetButton
                                       || control.widget == qw::spec::Widget::momentaryButton;
                bool const paired = control.variationId.isNotEmpty() && *node.widgetOverride != qw::spec::Widget::knob;
                if (fixedKind || paired)
                    return "node '" + nodeId + "' names widget for '" + id + "', whose own widget is not interchangeable";
            }
    }
    return {};
}

// Composites each pixel over white, rounding: black at alpha 128 gives (127*255 + 0 + 127)/255 =
// 127, so darkness 128, while a fully transparent pixel gives darkness 0. The picture passes with
// a spread of at least 24 and enough pixels of darkness 32 or more. A 400 by 100 picture needs 40
// such pixels; small pictures need at least 4.
bool isLegibleHeaderPicture(juce::Image const& image)
{
    // Rejects empty images before BitmapData is built over them.
    if (! image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return false;
    // Starting smallest at 255 and largest at 0 lets the first pixel set both.
    int smallest = 255, largest = 0, dark = 0;
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto const colour = data.getPixelColour(x, y);
            int const a = colour.getAlpha();
            int darkness = 0;
            for (int c : { (int) colour.getRed(), (int) colour.getGreen(), (int) colour.getBlue() })
            {
                int const over = ((255 - a) * 255 + c * a + 127) / 255;
                darkness = std::max(darkness, 255 - over);
            }
            smallest = std::min(smallest, darkness);
            largest = std::max(largest, darkness);
            if (darkness >= 32)
                ++dark;
        }
    return largest - smallest >= 24 && dark >= std::max(4, image.getWidth() * image.getHeight() / 1000);
}

// Restores the previous suppression first, so a new owner replaces the old one and null simply
// ends it. Every component outside the owner's subtree is then made inaccessible.
void QWEditor::setModalOwner(juce::Component* owner)
{
    for (auto const& [component, accessible] : modalSuppressed)
        component->setAccessible(accessible);
    modalSuppressed.clear();
    if (owner == nullptr)
        return;

    // Every setting is read before any is changed: a component's
    // accessibility includes its parent's, so reading after the parent went
    // inaccessible would record false and the restore would lose the child's
    // own setting.
    std::function<void(juce::Component&)> collect = [&](juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (child == owner || owner->isParentOf(child))
                continue;
            // Recorded before recursing and before any change, as the comment above requires.
            modalSuppressed.emplace_back(child, child->isAccessible());
            collect(*child);
        }
    };
    collect(*this);
    for (auto const& entry : modalSuppressed)
        entry.first->setAccessible(false);
}

void QWEditor::buildMicrophoneViews()
{
    auto const& workspace = spec.microphoneWorkspace;
    auto sidePicture = loadNamedImage(workspace.stageSideImage);
    auto frontPicture = loadNamedImage(workspace.stageFrontImage);
    if (sidePicture.isValid() && frontPicture.isValid())
    {
        microphoneStage = std::make_unique<MicrophoneStage>(*microphoneSource, workspace, std::move(sidePicture),
                                                            std::move(frontPicture));
        auto const& colours = theme.baseTokens.colours;
        // Each token missing from the theme leaves the stage's own colour untouched.
        for (auto [name, colour] : { std::pair { "draw", &microphoneStage->frameColour },
                                     std::pair { "accent", &microphoneStage->accentColour },
                                     std::pair { "fg", &microphoneStage->textColour } })
            if (auto const found = colours.find(name); found != colours.end())
                *colour = found->second;
        // The titles stand beside the frames on the layout's surface, so they
        // take the frames' colour: the text colour is meant for the legend's
        // light backing and is nearly invisible on a dark surface.
        if (auto const found = colours.find("draw"); found != colours.end())
            microphoneStage->titleColour = found->second;
        // The legend's rows (16 high, the switch 12) hold their texts at the
        // smallest legible size.
        if (auto face = Theme::typefaceFor("plexmono"))
            microphoneStage->labelFont = juce::Font(face).withHeight(Theme::minimumTextHeight);
        else
            microphoneStage->labelFont = Theme::sansOptions(Theme::minimumTextHeight);
        // Repainted because colours and font were set after the stage was built.
        microphoneStage->repaint();
        addAndMakeVisible(*microphoneStage);
        needsPolling = true;
        return;
    }

    microphonePanel = std::make_unique<MicrophonePanel>(*microphoneSource, workspace, loadNamedImage(workspace.panelTopImage),
                                                        loadNamedImage(workspace.panelSideImage));
    // Added hidden; only the toggle shows it.
    addChildComponent(*microphonePanel);
    microphoneToggle = std::make_unique<juce::TextButton>(TRANS("Microphones"));
    microphoneToggle->setComponentID("qw.microphone.toggle");
    setControlSemantics(*microphoneToggle, TRANS("Microphone Workspace"), TRANS("Open or close the microphone workspace"));
    microphoneToggle->setTooltip(TRANS("Open or close the microphone workspace"));
    Theme::configureWhiteButton(*microphoneToggle);
    microphoneToggle->setClickingTogglesState(true);
    addAndMakeVisible(*microphoneToggle);

    juce::Component::SafePointer<QWEditor> self(this);
    // The toggle is reset without notification so its onClick does not fire back into this
    // handler.
    microphonePanel->onClose = [self] {
        if (auto* editor = self.getComponent())
        {
            editor->microphoneToggle->setToggleState(false, juce::dontSendNotification);
            if (editor->microphoneWorkspaceVisible)
                editor->setMicrophoneWorkspaceVisible(false);
        }
    };
    // Compares with the current visibility so a click that matches it causes no hide or restore
    // pass.
    microphoneToggle->onClick = [self] {
        if (auto* editor = self.getComponent())
            if (bool const v = editor->microphoneToggle->getToggleState(); v != editor->microphoneWorkspaceVisible)
                editor->setMicrophoneWorkspaceVisible(v);
    };
}

// Does nothing for the compact stage, which has no panel. Showing records each hidden component's
// earlier visibility so that hiding the workspace restores it exactly.
void QWEditor::setMicrophoneWorkspaceVisible(bool show)
{
    if (microphonePanel == nullptr)
        return;
    microphoneWorkspaceVisible = show;
    if (show)
    {
        hiddenByWorkspace.clear();
        auto hide = [this](juce::Component* c) {
            if (c == nullptr)
                return;
            hiddenByWorkspace.emplace_back(c, c->isVisible());
            c->setVisible(false);
        };
        // Cells in the header slots stay visible over the workspace.
        for (auto* cell : cells)
            if (cell->control->slot != qw::spec::Slot::header && cell->control->slot != qw::spec::Slot::headerTrailing)
                hide(cell);
        hide(presetControls.get());
        for (auto& label : headerLabels)
            hide(&label);
        hide(aloftCentre.get());
        hide(strataCentre.get());
        microphonePanel->setVisible(true);
    }
    else
    {
        for (auto const& [component, wasVisible] : hiddenByWorkspace)
            component->setVisible(wasVisible);
        hiddenByWorkspace.clear();
        microphonePanel->setVisible(false);
    }
    // The layout is redone because the hidden components no longer take part.
    resized();
    repaint();
}

// Raises the parameter to 1 in one gesture, then lowers it to 0 after pulseMilliseconds on the
// message thread. Pending ids let the destructor lower a pulse whose timer outlives the editor. A
// repeated pulse adds the id again, and each callback removes one entry.
void QWEditor::pulseReset(juce::String const& id)
{
    auto* parameter = parameterTree.getParameter(id);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(1.0f);
    parameter->endChangeGesture();
    pendingPulses.add(id);
    juce::WeakReference<QWEditor> self(this);
    juce::Timer::callAfterDelay(pulseMilliseconds, [self, id] {
        auto* editor = self.get();
        if (editor == nullptr)
            return;
        // indexOf gives -1 when the id is gone, and StringArray::remove ignores an out-of-range
        // index.
        editor->pendingPulses.remove(editor->pendingPulses.indexOf(id));
        if (auto* target = editor->parameterTree.getParameter(id))
            target->setValueNotifyingHost(0.0f);
    });
}

// Linear search returning the first cell with that control id, or null when none has it.
QWEditor::Cell* QWEditor::cellFor(juce::String const& id) const
{
    for (auto* cell : cells)
        if (cell->control->id == id)
            return cell;
    return nullptr;
}

}

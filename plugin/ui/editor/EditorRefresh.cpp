/*
 * Drives the editor's periodic refresh. Each timer tick pulls fresh state into the strings stage,
 * text readouts, microphone and updater panels, preset controls and every control cell. It then
 * reconciles each cell's label, range, inactive arc, placeholder, enabled state, alpha and
 * visibility with what the control-activity source reports. Most writes are guarded by change
 * checks, so a tick that finds nothing new repaints nothing. Cells cache their activity handle and
 * their theme alpha; the alpha cache is keyed by theme node and themeGeneration. Text readouts are
 * created on first request and kept by name.
 */
#include "plugin/ui/editor/QWEditor.h"

#include "plugin/ui/OnScreen.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/StringsStage.h"
#include "plugin/ui/TextReadout.h"
#include "plugin/ui/presets/UserPresetControls.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/MicrophoneStage.h"
#include "plugin/updater/panel/UpdaterPanel.h"

#include <cmath>

namespace qw::ui {
namespace {

// Writes a component property only when its value changes; true when it did.
bool setProperty(juce::Component& component, juce::Identifier const& key, juce::var const& value)
{
    auto& properties = component.getProperties();
    // A key that is absent counts as a change, so the first write reports true; equality is
    // juce::var equality.
    if (auto const* shown = properties.getVarPointer(key); shown != nullptr && *shown == value)
        return false;
    properties.set(key, value);
    return true;
}

juce::String translated(juce::String const& text)
{
    return juce::translate(text);
}

} // namespace

// With no top-level native peer yet, the editor counts as visible so refresh work is not skipped;
// once attached, isOnScreen decides.
bool QWEditor::isVisibleForRefresh()
{
    auto* top = getTopLevelComponent();
    if (top == nullptr || top->getPeer() == nullptr)
        return true;
    return isOnScreen(*this);
}

void QWEditor::timerCallback()
{
    if (stringsStage != nullptr)
        stringsStage->refresh();

    ++tickCount;
    // Readouts refresh only on every third tick (3, 6, 9, ...), which throttles text updates
    // against the other polls.
    if (tickCount % 3 == 0)
        for (auto& [name, readout] : textReadouts)
            if (readout != nullptr)
                readout->refresh();

    if (microphoneStage != nullptr)
        microphoneStage->poll();

    if (updaterPanel != nullptr)
        updaterPanel->poll();

    for (auto* cell : cells)
        cell->refresh();

    if (presetControls != nullptr)
        presetControls->refreshState();

    // Visibility is computed once per tick and shared by the live arcs, activity refresh and
    // overlay repaint. A hidden editor skips that drawing work but its state polls above still
    // run.
    bool const visible = isVisibleForRefresh();
    if (visible)
        for (auto* cell : cells)
            cell->refreshLiveArc();

    refreshControlActivity(visible);

    if (visible && overlaySource != nullptr && spec.overlayKind.isNotEmpty())
        repaint(overlayBounds);

    // The panel is polled only while its workspace is shown, unlike the microphone stage, which is
    // polled on every tick.
    if (microphoneWorkspaceVisible && microphonePanel != nullptr)
        microphonePanel->poll();
}

void QWEditor::Cell::refresh()
{
    if (setResetButton != nullptr)
        setResetButton->refresh();
    if (segmentedButton != nullptr)
        segmentedButton->refreshSelection();
    // The getter's index is clamped into the choice list: with 3 choices, a getter of 7 shows
    // choices[2] and -1 shows choices[0].
    if (textButton != nullptr && ! control->choices.isEmpty() && control->getter)
    {
        auto const& choices = control->choices;
        auto const text = choices[std::max(0, std::min(control->getter(), choices.size() - 1))];
        if (textButton->getButtonText() != text)
            textButton->setButtonText(text);
    }
}

void QWEditor::Cell::refreshLiveArc()
{
    if (slider == nullptr || ! control->liveProportion)
        return;
    float const p = control->liveProportion();
    // Non-finite or negative proportions show as 0 and values above 1 as 1, so NaN gives 0 and 1.3
    // gives 1.
    float const value = ! std::isfinite(p) || p < 0.0f ? 0.0f : std::min(p, 1.0f);
    auto& shown = slider->getProperties();
    // The value is stored as a double but compared after narrowing to float, so re-reporting the
    // last shown value causes no repaint.
    if (! shown.contains(property::liveProportion) || (float) (double) shown[property::liveProportion] != value)
    {
        shown.set(property::liveProportion, (double) value);
        slider->repaint();
    }
}

void QWEditor::refreshControlActivity()
{
    refreshControlActivity(isVisibleForRefresh());
}

void QWEditor::refreshControlActivity(bool visible)
{
    if (controlActivity == nullptr || cells.empty())
        return;
    bool visibilityChanged = false;

    for (auto* cell : cells)
    {
        auto const& control = *cell->control;
        auto const& id = control.id;
        // The activity handle is queried once per cell and reused on later ticks.
        if (cell->activity == nullptr)
            cell->activity = controlActivity->queryFor(id);
        auto const& activity = *cell->activity;

        // An empty display name leaves the label text and slider name as they were.
        if (auto const name = activity.displayName(); name.isNotEmpty())
        {
            auto const t = translated(name);
            if (cell->label != nullptr && cell->label->getText() != t)
                cell->label->setText(t, juce::dontSendNotification);
            if (cell->slider != nullptr && cell->slider->getName() != t)
                cell->slider->setName(t);
        }

        if (cell->slider != nullptr)
            if (auto* parameter = cell->parameter)
            {
                auto& slider = *cell->slider;
                bool changed = false;
                auto const limits = activity.valueLimits();
                // The flag records whether limits exist; the bounds are written only when they do.
                changed |= setProperty(slider, property::contextualRange, limits.has_value());
                if (limits)
                {
                    changed |= setProperty(slider, property::contextualLower, limits->getStart());
                    changed |= setProperty(slider, property::contextualUpper, limits->getEnd());
                }
                auto const& range = parameter->getNormalisableRange();
                // If the slider's range differs from the parameter's normalisable range,
                // restoreSliderRange puts it back and the slider counts as changed.
                if (slider.getMinimum() != (double) range.start || slider.getMaximum() != (double) range.end)
                {
                    restoreSliderRange(*cell, *parameter);
                    changed = true;
                }
                // Only a changed state is repainted: the picture after a tick
                // equals a full repaint (see the editor refresh tests).
                if (visible && changed)
                    slider.repaint();
            }

        // The inactive flag goes on the paired knob's value slider when there is a knob, and on
        // the cell's own slider otherwise. With a knob, the whole knob is repainted.
        juce::Component* target = cell->knob != nullptr ? static_cast<juce::Component*>(&cell->knob->valueSlider)
                                                        : static_cast<juce::Component*>(cell->slider.get());
        if (target != nullptr)
        {
            bool const inactive = ! activity.isEffective();
            if (setProperty(*target, property::arcInactive, inactive))
            {
                if (cell->knob != nullptr)
                    cell->knob->repaint();
                else
                    cell->slider->repaint();
            }
        }

        // Cells without an id are always shown and enabled. A visible control is shown and enabled
        // if active. A hidden one with placeholderWhenHidden is shown as a placeholder and
        // disabled. A hidden one without it is not shown but is enabled if active.
        bool shown = true, placeholder = false, enabled = true;
        if (id.isNotEmpty())
        {
            bool const v = activity.isVisible();
            bool const p = control.placeholderWhenHidden;
            bool const a = activity.isActive();
            shown = v || p;
            placeholder = ! v && p;
            enabled = a && (v || ! p);
        }

        // In placeholder state the label is hidden while the slider draws from its placeholder
        // property.
        if (cell->label != nullptr)
            cell->label->setVisible(! placeholder);
        if (cell->slider != nullptr && setProperty(*cell->slider, property::placeholder, placeholder))
            cell->slider->repaint();
        cell->setEnabled(enabled);

        auto const node = cell->getProperties()[property::themeNode].toString();
        // Alpha is recomputed only after a theme change or a node change. The node's tokens are
        // used if the node has an entry, otherwise the base tokens. controlAlpha defaults to 1 and
        // is clamped to 0..1.
        if (cell->alphaTheme != themeGeneration || node != cell->alphaNode)
        {
            auto const* tokens = &theme.baseTokens;
            if (node.isNotEmpty())
                if (auto const it = theme.nodeTokens.find(node); it != theme.nodeTokens.end())
                    tokens = &it->second;
            float tokenAlpha = 1.0f;
            static juce::String const controlAlpha { "controlAlpha" };
            if (auto const it = tokens->scalars.find(controlAlpha); it != tokens->scalars.end())
                tokenAlpha = it->second;
            cell->nodeAlpha = juce::jlimit(0.0f, 1.0f, tokenAlpha);
            cell->alphaNode = node;
            cell->alphaTheme = themeGeneration;
        }
        float alpha = cell->nodeAlpha;
        // Disabled cells are dimmed to 40% of the node alpha, so 0.8 becomes 0.32.
        if (! enabled)
            alpha *= 0.4f;
        cell->setAlpha(alpha);

        // While the microphone workspace is shown, cell visibility is left alone. Otherwise any
        // flip sets visibilityChanged, and a single resized() after the loop relays out for all
        // flips.
        if (! microphoneWorkspaceVisible && shown != cell->visible)
        {
            cell->visible = shown;
            cell->setVisible(shown);
            visibilityChanged = true;
        }
    }

    if (visibilityChanged)
        resized();
}

TextReadout& QWEditor::textReadoutFor(juce::String const& name)
{
    // An existing readout is returned as is; a missing or null entry gets a fresh readout.
    if (auto const it = textReadouts.find(name); it != textReadouts.end() && it->second != nullptr)
        return *it->second;

    auto readout = std::make_unique<TextReadout>(name, textReadoutSource);
    readout->font = Theme::sansOptions(14.0f);
    readout->setInterceptsMouseClicks(false, false);
    readout->refresh();

    // Colours come from the node tokens named like the readout when present, else the base tokens;
    // each role falls back to the given ARGB value.
    auto const* tokens = &theme.baseTokens;
    if (name.isNotEmpty())
        if (auto const it = theme.nodeTokens.find(name); it != theme.nodeTokens.end())
            tokens = &it->second;
    auto colour = [tokens](char const* role, juce::uint32 fallback) {
        auto const it = tokens->colours.find(role);
        return it != tokens->colours.end() ? it->second : juce::Colour(fallback);
    };
    readout->textColour = colour("fg", 0xff202429);
    readout->labelColour = colour("axisLabel", 0xff6e6e6e);
    // The plexmono typeface is used at height 7.35 when the theme provides it, otherwise the sans
    // options at the same height.
    if (auto face = Theme::typefaceFor("plexmono"))
        readout->font = juce::Font(face).withHeight(7.35f);
    else
        readout->font = Theme::sansOptions(7.35f);
    readout->repaint();

    // operator[] creates the entry if needed; the readout is stored there and added as a visible
    // child.
    auto& stored = textReadouts[name];
    stored = std::move(readout);
    addAndMakeVisible(*stored);
    return *stored;
}

}

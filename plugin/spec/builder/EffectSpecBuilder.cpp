/*
 * Builds the editor spec for an effect product from its processor. Knobs come from the primary and
 * auxiliary parameter ids; a view switch, a spectrum-scale button and action buttons follow, and
 * art, labels and tooltips come from fixed tables. Some controls are then rewired: the movement
 * mode becomes a five-way selector over two choice parameters, the grains knob gets a live arc
 * from the engine's visual state, and paired value and variation knobs are merged into one.
 * localiseSpec later translates the built spec's headers, about text, labels, tooltips and
 * choices.
 */
#include "plugin/spec/builder/EffectSpecBuilder.h"

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/AloftVisualSource.h"
#include "plugin/processor/PluginBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace qw::core {
namespace {

namespace aloft = qw::strata::aloft;

using qw::spec::ChoiceSymbol;
using qw::spec::Control;
using qw::spec::Slot;
using qw::spec::Widget;

juce::String const kEnDash = juce::String::fromUTF8("\xe2\x80\x93");

struct ProductArt
{
    char const* productId;
    char const* brandImage;
    char const* centreImage;
};

// A product id with no row keeps the spec's own image fields and centre kind.
constexpr ProductArt kArt[] = {
    { "vellum", "qw_vellum_png", "central_qw_vellum_png" },
    { "aloft", "", "central_qw_aloft_png" },
    { "halide", "qw_halide_png", "central_qw_halide_png" },
    { "lattice", "qw_lattice_png", "central_qw_lattice_png" },
};

juce::String knobLabel(juce::String const& id)
{
    struct Row { char const* id; char const* label; };
    static constexpr Row kBefore[] = {
        { aloft::grainLength.id, "Length" },
        { aloft::grainPitch.id, "Pitch" },
        { aloft::captureOffset.id, "Offset" },
        { aloft::stereoOffset.id, "Offset" },
        { aloft::stereoWidth.id, "Width" },
        { aloft::filterFrequency.id, "Frequency" },
        { aloft::filterQ.id, "Q" },
    };
    static constexpr Row kSibling[] = {
        { "halide.peaks.count", "Count" },
        { "halide.displacement.distance", "Amount" },
        { "halide.displacement.variation", "Variation" },
        { "halide.displacement.motion", "Sensitivity" },
        { "halide.mapping.drift", "Drift" },
        { "halide.structure.width", "Amount" },
        { "halide.structure.variation", "Variation" },
    };
    // Labels are found in three steps: exact ids in kBefore, then any id ending in ".var", then
    // exact ids in kSibling. The order matters only for an id matching more than one step, and an
    // id found nowhere gets an empty label.
    for (auto const& row : kBefore)
        if (id == row.id)
            return row.label;
    if (id.endsWith(".var"))
        return "Variation";
    for (auto const& row : kSibling)
        if (id == row.id)
            return row.label;
    return {};
}

void addKnobs(std::vector<Control>& controls, juce::StringArray& seen, juce::StringArray const& ids, Slot slot)
{
    // order counts only the controls this call adds, so each slot numbers its knobs from 0. Empty
    // ids, and ids already in seen from this call or an earlier one, are skipped without using an
    // order number.
    int order = 0;
    for (auto const& id : ids)
    {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.add(id);

        Control control;
        control.id = id;
        control.label = knobLabel(id);
        // Only the movement mode and shape ids become segmented controls; every other id is a
        // knob.
        control.widget = (id == aloft::movementMode.id || id == aloft::movementShape.id) ? Widget::segmented : Widget::knob;
        control.slot = slot;
        control.order = order++;

        // Per-id extras: a placeholder for movement width, neutral values of 1.0 for grain pitch
        // and 0.0 for capture offset, and a vertical layout with four symbols for the shape.
        if (id == aloft::movementWidth.id)
            control.placeholderWhenHidden = true;
        else if (id == aloft::grainPitch.id)
            control.neutralValue = 1.0;
        else if (id == aloft::captureOffset.id)
            control.neutralValue = 0.0;
        else if (id == aloft::movementShape.id)
        {
            control.vertical = true;
            control.symbols = { ChoiceSymbol::sine, ChoiceSymbol::triangle, ChoiceSymbol::saw, ChoiceSymbol::randomSteps };
        }
        controls.push_back(std::move(control));
    }
}

// Sets a choice parameter to an index as one host gesture.
void setChoiceIndex(juce::AudioParameterChoice& parameter, int index)
{
    auto const& range = parameter.getNormalisableRange();
    // Snapping maps the index onto the range's legal values, and the clamp keeps the result in
    // 0..1, so an index past the last choice selects the last one.
    auto const normalised = std::clamp(range.convertTo0to1(range.snapToLegalValue(static_cast<float>(index))), 0.0f, 1.0f);
    // The begin, set and end calls report the change to the host as a single gesture.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

// One five-way selector for the movement: Approach, or LFO with one of the
// four shapes. Choosing a shape sets the shape first, then the mode, so the
// engine never runs the LFO with the previous shape.
void makeMovementSelector(Control& control, juce::AudioParameterChoice& mode, juce::AudioParameterChoice& shape)
{
    control.choices.clear();
    for (auto const* text : { "Approach", "Sine", "Triangle", "Saw", "Random steps" })
        control.choices.add(juce::translate(text));
    control.symbols = { ChoiceSymbol::approach, ChoiceSymbol::sine, ChoiceSymbol::triangle, ChoiceSymbol::saw, ChoiceSymbol::randomSteps };

    // The lambdas hold raw pointers to the two parameters, so the parameters must outlive the
    // control.
    auto* modeParameter = &mode;
    auto* shapeParameter = &shape;
    // Mode index 1 reads as the shape index plus one, so Sine is 1 and Random steps is 4; any
    // other mode index reads as 0, Approach.
    control.getter = [modeParameter, shapeParameter] {
        return modeParameter->getIndex() == 1 ? shapeParameter->getIndex() + 1 : 0;
    };
    control.setter = [modeParameter, shapeParameter](int index) {
        // Indices outside 0..4 are ignored. Index 3 sets shape 2 and then mode 1, while index 0
        // sets only mode 0 and leaves the shape as it was.
        if (index < 0 || index > 4)
            return;
        if (index == 0)
        {
            setChoiceIndex(*modeParameter, 0);
            return;
        }
        setChoiceIndex(*shapeParameter, index - 1);
        setChoiceIndex(*modeParameter, 1);
    };
}

struct TooltipRow
{
    char const* id;
    char const* text;
};

// Movement tooltips are shown as written, without range text.
constexpr TooltipRow kMovementTooltips[] = {
    { aloft::movementMode.id, "Movement mode for the read pointer." },
    { aloft::movementStart.id, "Read pointer position at each freeze, relative to the freeze point." },
    { aloft::movementTarget.id, "Destination of the read pointer, relative to the freeze point." },
    { aloft::movementCentre.id, "LFO centre position relative to the freeze point." },
    { aloft::movementDecay.id, "Time to halve the read pointer's remaining distance to Target. Infinity holds its position." },
    { aloft::movementWidth.id, "LFO amplitude on either side of Centre." },
    { aloft::movementPeriod.id, "Duration of one LFO cycle." },
};

// Each of these gets the parameter's two end texts appended in brackets, joined by kEnDash.
constexpr TooltipRow kRangeTooltips[] = {
    { aloft::grainLength.id, "Grain duration." },
    { aloft::grainPitch.id, "Playback speed of each grain." },
    { aloft::grainReverse.id, "Probability that a grain plays backwards." },
    { aloft::grainPositionVariation.id, "Random displacement of grain centres around the read head." },
    { aloft::stereoOffset.id, "Time offset between the left and right channels." },
    { aloft::stereoWidth.id, "Random panning spread for each grain." },
    { aloft::cloudGrains.id, "Target average number of simultaneous grains before Dropout." },
    { aloft::cloudJitter.id, "Random variation in grain timing." },
    { aloft::cloudDropout.id, "Probability of skipping a scheduled grain." },
    { aloft::captureLength.id, "Duration of the captured audio window." },
    { aloft::filterFrequency.id, "Centre frequency of each grain's band-pass filter." },
    { aloft::filterQ.id, "Quality factor (Q) of each grain's band-pass filter. Set to 0 to bypass filtering." },
    { aloft::captureOffset.id, "Shift the capture window around the freeze point.\nPositive: more future audio.\nNegative: more past audio." },
    { aloft::captureLookahead.id, "Wait after the freeze trigger to record future audio before playback starts." },
    { aloft::attackThreshold.id, "Automatically freeze on an input attack above this level. Off disables automatic freezing." },
    { aloft::attackCooldown.id, "Minimum time between automatic freezes. Manual Freeze remains available." },
    { aloft::transitionCrossfade.id, "Limit how long existing grains continue after re-freezing. Off lets them finish naturally." },
    { aloft::transitionFadeIn.id, "Time to build the grain population and fade from live audio into the frozen cloud." },
    { aloft::transitionFadeOut.id, "Time to reduce the grain population to zero and fade back to live audio." },
};

// Sibling tooltips are shown as written; they are tried only after the two tables above.
constexpr TooltipRow kSiblingTooltips[] = {
    { "halide.peaks.count", "Peak Count: maximum number of remapped peaks. The mapping is derived from the complete spectrum." },
    { "halide.displacement.distance", "Amount: maximum shift in octaves, independent of field complexity." },
    { "halide.displacement.variation", "Shift Variation: number of Fourier modes in the shift field. Higher values give finer changes across frequency." },
    { "halide.displacement.motion", "Sensitivity: number of Fourier modes in the spectrum-analysis weights shared by shift and stretch. Higher values make the fields more sensitive to spectral movement; Drift adds independent time movement." },
    { "halide.mapping.drift", "Drift: maximum phase rotation rate in cycles per second. Each Fourier coefficient rotates at its own fixed signed fraction of this rate; zero pauses the phases." },
    { "halide.structure.width", "Amount: depth of expansion and compression within each region. Values above one permit inversion." },
    { "halide.structure.variation", "Stretch Variation: number of Fourier modes in the stretch field, independent of shift variation." },
    { "lattice.weave", "Weave: exchanges delayed energy and temporal paths between related spectral regions." },
    { "lattice.span", "Span: sets the nonuniform temporal distance between spectral threads, from 15 ms to 3 seconds." },
    { "lattice.tension", "Tension: increases routing density, persistence, topology movement and internal spectral pressure." },
};

template <std::size_t N>
char const* lookUp(TooltipRow const (&rows)[N], juce::String const& id)
{
    // Linear search by exact id. A null result lets the caller fall through to the next table.
    for (auto const& row : rows)
        if (id == row.id)
            return row.text;
    return nullptr;
}

// A range end's text, with the unit appended when the text is a plain number.
juce::String rangeEndText(juce::RangedAudioParameter const& parameter, float normalised)
{
    // getText at 0 and 1 gives the range-end texts. The unit is appended only when the text holds
    // nothing but digits, points and minus signs, so a word or a text already carrying a unit is
    // left as is.
    auto text = parameter.getText(normalised, 0);
    auto const unit = parameter.getLabel();
    if (unit.isNotEmpty() && text.isNotEmpty() && text.containsOnly("0123456789.-"))
        text << " " << unit;
    return text;
}

juce::String parameterTooltip(juce::String const& id, juce::RangedAudioParameter const& parameter)
{
    // Freeze, release and movement shape get no tooltip. The other ids try the movement, range and
    // sibling tables in turn, and an id in none of them gets the generic automation text.
    if (id == aloft::freeze.id || id == aloft::release.id || id == aloft::movementShape.id)
        return {};
    if (auto const* text = lookUp(kMovementTooltips, id))
        return juce::String::fromUTF8(text);
    if (auto const* base = lookUp(kRangeTooltips, id))
        return juce::String::fromUTF8(base) + " (" + rangeEndText(parameter, 0.0f) + " " + kEnDash + " "
             + rangeEndText(parameter, 1.0f) + ")";
    if (auto const* text = lookUp(kSiblingTooltips, id))
        return juce::String::fromUTF8(text);
    return "DAW automation enabled";
}

// The grains knob's live arc: the engine's active voices on the knob's
// logarithmic scale, in single precision.
float grainsLiveProportion(qw::dsp::AloftVisualSource const& source, float start, float end)
{
    auto const* state = source.visualState();
    // With no visual state the count reads as 0 and is raised to start, giving proportion 0.
    auto const voices = state != nullptr ? static_cast<float>(state->activeVoices.load(std::memory_order_relaxed)) : 0.0f;
    // Voices are clamped to start..end and mapped logarithmically: with start 1 and end 64, 8
    // voices give log 8 / log 64 = 0.5.
    auto const count = voices < start ? start : std::min(voices, end);
    return std::log(count / start) / std::log(end / start);
}

juce::Range<double> spreadRange(double value, double factor)
{
    // A range one factor below and above the value, so 440 with factor 2 gives 220..880.
    return { value / factor, value * factor };
}

struct Pairing
{
    char const* valueId;
    char const* variationId;
    char const* label;
    std::function<juce::Range<double>(double, double)> contextualRange;
    bool logarithmic;
};

// Knobs whose value and random spread are shown together; the variation's own
// control is dropped from the list and its order leaves a gap.
void pairKnobs(std::vector<Control>& controls)
{
    // octaves turns a variation w into value / 2^w .. value * 2^w. The length pairing uses 2^(3w),
    // so a variation of 1 spans a factor of 8 on each side.
    auto const octaves = [](double v, double w) { return spreadRange(v, std::exp2(w)); };
    // The position pairing names the same id twice, so it only relabels and flags that control and
    // keeps it. Pairings without a contextual range pass nullptr.
    Pairing const pairings[] = {
        { aloft::grainPositionVariation.id, aloft::grainPositionVariation.id, "Position", nullptr, false },
        { aloft::grainLength.id, aloft::grainLengthVariation.id, "Length", [](double v, double w) { return spreadRange(v, std::exp2(3.0 * w)); }, true },
        { aloft::grainPitch.id, aloft::grainPitchVariation.id, "Pitch", octaves, true },
        { aloft::filterFrequency.id, aloft::filterFrequencyVariation.id, "Frequency", octaves, true },
        { aloft::filterQ.id, aloft::filterQVariation.id, "Q", octaves, false },
        { aloft::stereoOffset.id, aloft::stereoOffsetVariation.id, "Offset", nullptr, false },
    };

    for (auto const& pairing : pairings)
    {
        for (auto& control : controls)
        {
            if (control.id != pairing.valueId)
                continue;
            control.variationId = pairing.variationId;
            control.contextualRange = pairing.contextualRange;
            control.logarithmic = pairing.logarithmic;
            control.label = pairing.label;
        }
        // The variation control is erased whether or not the value control was found in the list.
        if (juce::String(pairing.valueId) != pairing.variationId)
            std::erase_if(controls, [&](Control const& c) { return c.id == pairing.variationId; });
    }

    for (auto& control : controls)
        if (control.id == aloft::stereoWidth.id)
            control.label = "Width";
}

}

qw::spec::EditorSpec makeEffectSpec(PluginBase& processor)
{
    auto const& info = processor.info;
    auto& tree = processor.parameterState;
    // isAloft selects the view tooltip text and gates the spectrum-scale button, the grains live
    // arc and knob pairing.
    bool const isAloft = info.productId == "aloft";

    qw::spec::EditorSpec spec;
    spec.productName = info.name;
    spec.headers = { "Parameters", info.name, "Output" };
    spec.presetBarMode = 0;

    // Every row is checked. A matching product id sets both images and centre kind 1; an unknown
    // id keeps the spec defaults.
    for (auto const& art : kArt)
    {
        if (info.productId == art.productId)
        {
            spec.brandImage = art.brandImage;
            spec.centreImage = art.centreImage;
            spec.centreKind = 1;
        }
    }

    auto const primary = processor.getPrimaryParameterIds();
    auto const auxiliary = processor.getAuxiliaryParameterIds();
    // The left column takes the primary ids that are not auxiliary, so an id in both lists appears
    // once, on the right.
    juce::StringArray left;
    for (auto const& id : primary)
        if (! auxiliary.contains(id))
            left.add(id);

    // seen is shared by both calls, so no id gets two controls.
    juce::StringArray seen;
    addKnobs(spec.controls, seen, left, Slot::leftColumn);
    addKnobs(spec.controls, seen, auxiliary, Slot::rightColumn);

    // The setter and getter lambdas capture this pointer, so the spec must not outlive the
    // processor.
    auto* const owner = &processor;
    if (auto const views = processor.getViewChoices(); ! views.isEmpty())
    {
        Control view;
        view.id = info.idPrefix + ".view";
        view.label = "View";
        view.widget = Widget::segmentedSwitch;
        view.slot = Slot::rightColumn;
        view.order = 2;
        view.choices = views;
        view.setter = [owner](int index) { owner->setView(index); };
        view.getter = [owner] { return owner->getCurrentView(); };
        // Products other than the one flagged by isAloft list their view choices in the text, e.g.
        // "Chooses how the live band is drawn: A / B.". The loop at the end replaces this tooltip
        // if view.id is a parameter of the tree.
        view.tooltip = isAloft ? juce::String("Show the capture buffer as an envelope or a spectrogram.")
                               : "Chooses how the live band is drawn: " + views.joinIntoString(" / ") + ".";
        spec.controls.push_back(std::move(view));
    }

    if (isAloft)
    {
        Control scale;
        scale.id = info.idPrefix + ".spectrumMode";
        scale.label = "Spectrum scale";
        scale.widget = Widget::cyclingButton;
        scale.slot = Slot::rightColumn;
        scale.order = 3;
        scale.choices = { "lin", "log", "cqt" };
        scale.setter = [owner](int index) { owner->setSpectrumMode(index); };
        scale.getter = [owner] { return owner->getSpectrumMode(); };
        scale.tooltip = "Spectrogram type.";
        spec.controls.push_back(std::move(scale));
    }

    auto const actions = processor.actionControls();
    for (std::size_t position = 0; position < actions.size(); ++position)
    {
        auto const& action = actions[position];
        Control control;
        control.id = action.parameterId;
        control.slot = Slot::rightColumn;
        // Actions follow the auxiliary knobs in the right column, so with 5 auxiliary ids the
        // first action gets order 5.
        control.order = auxiliary.size() + static_cast<int>(position);
        // Kinds 1 and 2 also take the companion parameter as their pulse target, and kind 4 is a
        // cycling button that only engages. Unknown kinds fall back to a knob, and no label is set
        // here.
        switch (action.kind)
        {
            case 0: control.widget = Widget::cyclingButton; break;
            case 1: control.widget = Widget::setResetButton; control.pulseTargetId = action.companionId; break;
            case 2: control.widget = Widget::pulseButton; control.pulseTargetId = action.companionId; break;
            case 3: control.widget = Widget::momentaryButton; break;
            case 4: control.widget = Widget::cyclingButton; control.engageOnly = true; break;
            default: control.widget = Widget::knob; break;
        }
        spec.controls.push_back(std::move(control));
    }

    auto* const mode = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter(aloft::movementMode.id));
    auto* const shape = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter(aloft::movementShape.id));
    // Both lookups must be choice parameters. If either is missing or of another type, the mode
    // control stays the segmented control addKnobs made.
    if (mode != nullptr && shape != nullptr)
        for (auto& control : spec.controls)
            if (control.id == aloft::movementMode.id)
                makeMovementSelector(control, *mode, *shape);

    if (isAloft)
    {
        for (auto& control : spec.controls)
        {
            if (control.id != aloft::cloudGrains.id)
                continue;
            // logarithmic is set even when the arc cannot be wired.
            control.logarithmic = true;
            auto* const grains = tree.getParameter(aloft::cloudGrains.id);
            auto const* const source = processor.getAloftVisualSource();
            // The arc is added only when both the parameter and the visual source exist. It
            // captures the range ends by value and the source by pointer.
            if (grains != nullptr && source != nullptr)
            {
                auto const& range = grains->getNormalisableRange();
                control.liveProportion = [source, start = range.start, end = range.end] {
                    return grainsLiveProportion(*source, start, end);
                };
            }
        }
    }

    // Runs after every control has been added, so view and action controls whose ids are tree
    // parameters get tooltips too, replacing any set above.
    for (auto& control : spec.controls)
        if (control.id.isNotEmpty())
            if (auto const* parameter = tree.getParameter(control.id))
                control.tooltip = parameterTooltip(control.id, *parameter);

    // Pairing runs after the tooltips, so a merged value control keeps its own parameter's
    // tooltip, and erased variation controls take theirs with them.
    if (isAloft)
        pairKnobs(spec.controls);

    return spec;
}

}

namespace qw::ui {

void localiseSpec(qw::spec::EditorSpec& spec)
{
    // Translates in place. productName, ids and images are left untouched, and empty texts are
    // passed to translate like any other.
    auto& headers = spec.headers;
    headers.leftText = juce::translate(headers.leftText);
    headers.centreText = juce::translate(headers.centreText);
    headers.rightText = juce::translate(headers.rightText);
    spec.aboutText = juce::translate(spec.aboutText);

    for (auto& control : spec.controls)
    {
        control.label = juce::translate(control.label);
        control.tooltip = juce::translate(control.tooltip);
        for (auto& choice : control.choices)
            choice = juce::translate(choice);
    }
}

}

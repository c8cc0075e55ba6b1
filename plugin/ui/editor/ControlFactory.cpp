/*
 * Builds one cell per described control and fills it with the widget its kind calls for.
 * buildControl looks up the control's parameter and asks builderFor for a builder, which creates
 * the widget in one of the Cell's members and binds it to the parameter tree or to the control's
 * own getter and setter. buildControl then applies the shared steps: style property, semantics,
 * tooltip and caption. Cell::widget finds the widget again by checking those members in turn. A
 * slider given a custom mapping records it in keptRange, so restoreSliderRange can rebuild the
 * mapping through sliderRangeFor after resetting the slider's span.
 */
#include "plugin/ui/editor/QWEditor.h"

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/processor/PluginBase.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/ControlSemantics.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/SegmentedButton.h"

#include <cmath>

namespace qw::ui {
namespace {

using qw::spec::Widget;

// Gives an empty string when there is no parameter; otherwise the name, cut to 64 characters, then
// translated.
juce::String parameterCaption(juce::RangedAudioParameter const* parameter)
{
    return parameter != nullptr ? juce::translate(parameter->getName(64)) : juce::String();
}

// Returns null for empty text, and buildControl adds a label only when one was made. The label
// ignores the mouse and is hidden from accessibility, since the widget itself is given the caption
// through setControlSemantics.
std::unique_ptr<juce::Label> makeCaption(juce::String const& text, bool styled, Theme& theme)
{
    if (text.isEmpty())
        return nullptr;
    auto label = std::make_unique<juce::Label>();
    label->setText(text, juce::dontSendNotification);
    label->setJustificationType(juce::Justification::centred);
    label->setInterceptsMouseClicks(false, false);
    label->setAccessible(false);
    if (styled)
    {
        // A styled caption may squeeze its text to 65% width before truncating and takes the
        // theme's foreground colour; a plain one keeps the label defaults.
        label->setMinimumHorizontalScale(0.65f);
        label->setColour(juce::Label::textColourId, Theme::colourOr(theme.baseTokens, "fg", "fg"));
    }
    return label;
}

// A proportion-to-value mapping that rises geometrically from start to end;
// values still snap to the interval and stay inside the range.
juce::NormalisableRange<double> logarithmicRange(double start, double end, double interval)
{
    // Rounds to the nearest step from the start, then clamps. With s = 20 and interval 1, v = 20.6
    // gives 20 + floor(0.6 + 0.5) = 21; with interval 0, v is only clamped.
    auto snap = [interval](double s, double e, double v) {
        if (interval > 0.0)
            v = s + interval * std::floor((v - s) / interval + 0.5);
        return juce::jlimit(s, e, v);
    };
    // The start must be above zero for the ratio and logarithm to be finite, which both callers
    // check first. With s = 20, e = 20000 and p = 0.5, the value is 20 * sqrt(1000), about 632.
    juce::NormalisableRange<double> range(
        start, end, [](double s, double e, double p) { return s * std::pow(e / s, p); },
        [](double s, double e, double v) { return std::log(v / s) / std::log(e / s); }, snap);
    // The constructor taking lambdas takes no step, so the interval is set afterwards for code
    // that reads it from the range.
    range.interval = interval;
    return range;
}

// The reverse of a range: proportion p of the result is proportion 1 - p of
// the original.
juce::NormalisableRange<double> reversedRange(juce::NormalisableRange<double> original)
{
    // The reversed range keeps the original span and step, so only the direction of travel
    // changes.
    auto const start = original.start, end = original.end, interval = original.interval;
    // With a linear original of 0 to 10, p = 0.25 maps to the original's proportion 0.75, which is
    // 7.5. Out-of-range proportions are clamped first.
    auto from = [original](double, double, double p) { return original.convertFrom0to1(1.0 - juce::jlimit(0.0, 1.0, p)); };
    auto to = [original](double, double, double v) {
        return 1.0 - juce::jlimit(0.0, 1.0, original.convertTo0to1(v));
    };
    // Snapping goes through the original, so the legal values are the same in both directions.
    auto snap = [original](double, double, double v) { return original.snapToLegalValue(v); };
    juce::NormalisableRange<double> range(start, end, from, to, snap);
    range.interval = interval;
    return range;
}

// The parameter's own mapping in the slider's double precision.
juce::NormalisableRange<double> parameterRange(juce::RangedAudioParameter const& parameter)
{
    // The lambdas hold their own copy of the float range, so they do not refer back to the
    // parameter; each call rounds through float precision.
    auto const own = parameter.getNormalisableRange();
    juce::NormalisableRange<double> range(
        own.start, own.end,
        [own](double, double, double p) { return (double) own.convertFrom0to1((float) p); },
        [own](double, double, double v) { return (double) own.convertTo0to1((float) v); },
        [own](double, double, double v) { return (double) own.snapToLegalValue((float) v); });
    range.interval = own.interval;
    return range;
}

// What every builder is given: the cell it fills, the control, the control's
// parameter (null when the tree has none) and the caption text.
struct CellBuild
{
    // The editor that owns the cell, used for callbacks that outlive the build.
    QWEditor& editor;
    juce::AudioProcessorValueTreeState& tree;
    QWEditor::Cell& cell;
    qw::spec::Control const& control;
    juce::RangedAudioParameter* parameter;
    // The control's label when it has one, else the parameter's translated name, else empty.
    juce::String caption;
};

// Which caption a widget kind gets.
enum class Caption
{
    none,
    plain,
    styled,
    // Styled, except for a control placed in the header.
    styledOutsideHeader
};

// One entry per widget kind: the builder makes the widget, stores it in its
// cell member and wires it; buildControl runs the steps every kind shares
// around it (style property, semantics, adding, tooltip, caption).
struct WidgetBuilder
{
    // Null when the widget kind has no builder; buildControl then leaves the cell empty.
    void (*build)(CellBuild&) = nullptr;
    Caption caption = Caption::none;
    // The widget draws with the theme's "button" style.
    bool buttonStyle = false;
};

// Binds a slider to its parameter, then gives it the control's mapping
// (logarithmic, reversed) and the parameter's text and unit.
void bindSlider(CellBuild& b, juce::Slider& slider)
{
    // The attachment is made before the slider's minimum, maximum and interval are read below, so
    // those reads see whatever range the attachment left on the slider.
    auto const& control = b.control;
    auto* parameter = b.parameter;
    if (control.neutralValue)
        slider.getProperties().set(property::neutralValue, *control.neutralValue);
    if (control.id.isNotEmpty() && parameter != nullptr)
        b.cell.sliderAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(b.tree, control.id, slider);
    // A logarithmic control whose minimum is zero or below falls back to a linear mapping, since
    // the geometric formula needs a positive start.
    bool const logarithmic = control.logarithmic && slider.getMinimum() > 0.0;
    if (logarithmic || control.reversed)
    {
        // With logarithmic set, the geometric range spans the slider's current limits. Otherwise
        // only reversed is set, and the base is the parameter's own mapping, or a linear range
        // over the slider's limits when there is no parameter.
        auto range = logarithmic ? logarithmicRange(slider.getMinimum(), slider.getMaximum(), slider.getInterval())
                                 : (parameter != nullptr ? parameterRange(*parameter)
                                                         : juce::NormalisableRange<double>(slider.getMinimum(),
                                                                                           slider.getMaximum(),
                                                                                           slider.getInterval()));
        if (control.reversed)
        {
            slider.getProperties().set(property::parameterReadout, true);
            range = reversedRange(range);
        }
        // A set keptRange marks that the slider carries a custom mapping; restoreSliderRange
        // rebuilds the mapping only in that case.
        b.cell.keptRange = range;
        slider.setNormalisableRange(range);
    }
    if (parameter != nullptr)
    {
        // The readout goes through the parameter's normalised value, so the slider shows the same
        // text the parameter reports. The lambda keeps a raw pointer to the parameter.
        slider.textFromValueFunction = [parameter](double value) {
            return parameter->getText(parameter->convertTo0to1((float) value), 0);
        };
        slider.getProperties().set(property::unit, parameter->getLabel());
        // Refreshes the shown text now that the text function and unit have changed.
        slider.updateText();
    }
}

// A text button in the white look showing the caption.
juce::TextButton& makeWhiteTextButton(CellBuild& b)
{
    // Stored in cell.textButton, which is where Cell::widget and giveTooltip look for it.
    b.cell.textButton = std::make_unique<juce::TextButton>();
    auto& button = *b.cell.textButton;
    button.setButtonText(b.caption);
    Theme::configureWhiteButton(button);
    return button;
}

// A toggle bound to the control's parameter when the tree has it.
void latchToParameter(CellBuild& b, juce::TextButton& button)
{
    // The button toggles on click in every case. Without an id or a parameter it stays unbound and
    // only holds its own state.
    button.setClickingTogglesState(true);
    button.getProperties().set(property::latch, true);
    if (b.control.id.isNotEmpty() && b.parameter != nullptr)
        b.cell.buttonAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(b.tree, b.control.id, button);
}

void buildPairedKnob(CellBuild& b)
{
    auto const& control = b.control;
    auto const& tooltip = control.tooltip;
    // When both ids are the same, the value id is passed empty, so PairedKnob receives that id
    // only as the variation id.
    auto const valueId = control.id == control.variationId ? juce::String() : control.id;
    b.cell.knob = std::make_unique<PairedKnob>(b.tree, valueId, control.variationId, control.neutralValue,
                                               control.contextualRange, control.logarithmic);
    auto& knob = *b.cell.knob;
    // Each readout is described under its slider's name, so the two parts of one half share one
    // accessible name.
    setControlSemantics(knob.valueSlider, knob.valueSlider.getName(), tooltip);
    setControlSemantics(knob.valueReadout, knob.valueSlider.getName(), tooltip);
    setControlSemantics(knob.variationSlider, knob.variationSlider.getName(), tooltip);
    setControlSemantics(knob.variationReadout, knob.variationSlider.getName(), tooltip);
    for (juce::SettableTooltipClient* client : { static_cast<juce::SettableTooltipClient*>(&knob.valueSlider),
                                                 static_cast<juce::SettableTooltipClient*>(&knob.variationSlider),
                                                 static_cast<juce::SettableTooltipClient*>(&knob.valueReadout),
                                                 static_cast<juce::SettableTooltipClient*>(&knob.variationReadout) })
        client->setTooltip(tooltip);
}

juce::Slider& makeSlider(CellBuild& b, juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBox,
                         int textBoxWidth, int textBoxHeight)
{
    // Stored in cell.slider, the member restoreSliderRange and giveTooltip use.
    b.cell.slider = std::make_unique<juce::Slider>();
    auto& slider = *b.cell.slider;
    slider.setSliderStyle(style);
    slider.setTextBoxStyle(textBox, false, textBoxWidth, textBoxHeight);
    return slider;
}

void buildRotaryKnob(CellBuild& b)
{
    // The text box sits below the knob at 70 by 11 pixels, black text on a transparent background.
    auto& slider = makeSlider(b, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 70, 11);
    slider.setRotaryParameters(3.6651917f, 8.901179f, true);
    slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::black);
    slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    bindSlider(b, slider);
}

void buildHorizontalSlider(CellBuild& b)
{
    bindSlider(b, makeSlider(b, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 39, 14));
}

void buildVerticalBar(CellBuild& b)
{
    // A bar with no text box; the zero size goes with that style.
    bindSlider(b, makeSlider(b, juce::Slider::LinearBarVertical, juce::Slider::NoTextBox, 0, 0));
}

// The control's own choices through its getter and setter, else the choice
// parameter's through an attachment.
void buildComboBox(CellBuild& b)
{
    auto const& control = b.control;
    b.cell.comboBox = std::make_unique<juce::ComboBox>();
    auto& box = *b.cell.comboBox;
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::white);
    box.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff9d9d9d));
    box.setColour(juce::ComboBox::textColourId, juce::Colours::black);
    box.setColour(juce::ComboBox::arrowColourId, juce::Colours::black);
    // Null both for a missing parameter and for one that is not a choice parameter.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(b.parameter);
    // The control's own list wins whenever it is present, and it is also used when there is no id
    // or no choice parameter. Item ids start at 1, because a JUCE ComboBox uses id 0 for no
    // selection. The initial selection sends no notification, so the setter is not called during
    // the build.
    if (control.id.isEmpty() || ! control.choices.isEmpty() || choice == nullptr)
    {
        box.addItemList(control.choices, 1);
        if (control.getter)
            box.setSelectedItemIndex(control.getter(), juce::dontSendNotification);
        auto* boxPointer = &box;
        // The callback holds the control by reference, so the control must outlive the box; the
        // setter is looked up on each change.
        box.onChange = [&control, boxPointer] {
            if (control.setter)
                control.setter(boxPointer->getSelectedItemIndex());
        };
    }
    else
    {
        // Item id i + 1 stands for choice index i, the numbering the attachment uses. The items
        // are added before the attachment is made, so they exist when it selects the parameter's
        // current value.
        for (int i = 0; i < choice->choices.size(); ++i)
            box.addItem(juce::translate(choice->choices[i]), i + 1);
        b.cell.comboBoxAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(b.tree, control.id, box);
    }
}

// A toggle whose click that leaves it off pulses the target parameter.
void buildPulseButton(CellBuild& b)
{
    auto& button = makeWhiteTextButton(b);
    latchToParameter(b, button);
    if (b.control.pulseTargetId.isNotEmpty())
    {
        // The weak reference makes a click arriving after the editor has gone do nothing.
        juce::WeakReference<QWEditor> self(&b.editor);
        auto const target = b.control.pulseTargetId;
        auto* pointer = &button;
        // A clicking toggle changes state before onClick runs, so the state read here is the new
        // one. The reset fires only when the click has turned the button off.
        button.onClick = [self, pointer, target] {
            if (auto* editor = self.get(); editor != nullptr && ! pointer->getToggleState())
                editor->pulseReset(target);
        };
    }
}

// Cycles through the control's choices, else latches its parameter, else
// calls its setter with 0 on each click.
void buildTextButton(CellBuild& b)
{
    auto const& control = b.control;
    auto& button = makeWhiteTextButton(b);
    if (! control.choices.isEmpty() && control.getter && control.setter)
    {
        auto const& choices = control.choices;
        // The first text clamps the getter's index: with three choices, a getter returning 5 shows
        // choice 2.
        button.setButtonText(choices[juce::jlimit(0, choices.size() - 1, control.getter())]);
        auto* pointer = &button;
        button.onClick = [&control, pointer] {
            int const count = control.choices.size();
            // Advances and wraps: with three choices, an index of 2 becomes 0. A negative getter
            // result, such as -2, gives (-1) % 3 = -1, and the button then shows an empty text.
            int const next = (control.getter() + 1) % count;
            control.setter(next);
            auto const text = next >= 0 && next < count ? control.choices[next] : juce::String();
            // The text is set only when it differs, to avoid needless repaints.
            if (pointer->getButtonText() != text)
                pointer->setButtonText(text);
        };
    }
    else if (control.id.isNotEmpty())
    {
        // A control with an id but no parameter in the tree still latches, but stays unbound.
        latchToParameter(b, button);
        // The listener registers itself on the button.
        if (control.engageOnly)
            b.cell.engageOnlyClick = std::make_unique<EngageOnlyClick>(button);
    }
    else
    {
        // The setter is looked up on each click; with no setter the click does nothing.
        button.onClick = [&control] {
            if (control.setter)
                control.setter(0);
        };
    }
}

// The control's choices, getter and setter, or those of its choice parameter.
void buildSegmented(CellBuild& b)
{
    auto const& control = b.control;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(b.parameter);
    // A copy, so translated parameter choices can be filled in without touching the control's own
    // list.
    auto choices = control.choices;
    if (choices.isEmpty() && choice != nullptr)
        for (auto const& c : choice->choices)
            choices.add(juce::translate(c));
    // The getter and setter fall back to the parameter independently, so a control may supply one
    // and inherit the other.
    std::function<int()> getter = control.getter;
    if (! getter && choice != nullptr)
        getter = [choice] { return choice->getIndex(); };
    std::function<void(int)> setter = control.setter;
    if (! setter && choice != nullptr)
        setter = [choice](int i) {
            // The index is snapped, normalised and sent inside one gesture, so the host records
            // one change. With three choices, index 2 is sent as 1.0.
            auto const& range = choice->getNormalisableRange();
            choice->beginChangeGesture();
            choice->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue((float) i)));
            choice->endChangeGesture();
        };
    // The segmented button takes the tooltip here; giveTooltip has no member for it.
    b.cell.segmentedButton = std::make_unique<SegmentedButton>(choices, getter, setter, control.tooltip,
                                                               control.vertical, control.symbols);
}

// Lit while the engine counts the lookahead down or copies a capture.
void buildSetResetButton(CellBuild& b)
{
    auto const& control = b.control;
    // A pulse target missing from the tree gives a null parameter and an empty reset caption.
    auto* reset = b.tree.getParameter(control.pulseTargetId);
    b.cell.setResetButton = std::make_unique<SetResetButton>(b.tree, control.id, control.pulseTargetId, b.caption,
                                                             control.tooltip, parameterCaption(reset));
    auto& button = *b.cell.setResetButton;
    // Only a processor that is a PluginBase with a visual source drives the lit state; otherwise
    // engagedSource stays unset.
    if (auto* base = dynamic_cast<qw::core::PluginBase*>(&b.editor.processor))
        if (auto const* source = base->getAloftVisualSource())
        {
            button.engagedSource = [source] {
                // A relaxed load is enough here, since the state only decides how the button is
                // drawn.
                auto const state = source->visualState()->freezeState.load(std::memory_order_relaxed);
                return state == 1 || state == 2;
            };
            // The lit state is read once now and repainted, so the button does not show its built
            // state until engagedSource is next consulted.
            button.engaged = button.engagedSource();
            button.repaint();
        }
}

void buildMomentaryButton(CellBuild& b)
{
    b.cell.momentaryButton =
        std::make_unique<MomentaryButton>(b.tree, b.control.id, b.caption, b.control.tooltip);
    b.cell.momentaryButton->setWantsKeyboardFocus(true);
}

void buildLatchButton(CellBuild& b)
{
    b.cell.latchButton = std::make_unique<LatchButton>(b.tree, b.control.id, b.caption, b.control.tooltip);
    b.cell.latchButton->setWantsKeyboardFocus(true);
}

// A knob with a variation id becomes a paired knob with a plain caption; a knob without one
// becomes a single rotary slider with a styled caption. Text and cycling buttons share one
// builder, as do both segmented kinds.
WidgetBuilder builderFor(qw::spec::Control const& control)
{
    switch (control.widget)
    {
        case Widget::knob:
            return control.variationId.isNotEmpty() ? WidgetBuilder { buildPairedKnob, Caption::plain, false }
                                                    : WidgetBuilder { buildRotaryKnob, Caption::styled, false };
        case Widget::horizontalSlider: return { buildHorizontalSlider, Caption::none, false };
        case Widget::verticalBar: return { buildVerticalBar, Caption::none, false };
        case Widget::comboBox: return { buildComboBox, Caption::styledOutsideHeader, false };
        case Widget::pulseButton: return { buildPulseButton, Caption::none, false };
        case Widget::textButton:
        case Widget::cyclingButton: return { buildTextButton, Caption::none, false };
        case Widget::segmented:
        case Widget::segmentedSwitch: return { buildSegmented, Caption::none, false };
        case Widget::setResetButton: return { buildSetResetButton, Caption::none, true };
        case Widget::momentaryButton: return { buildMomentaryButton, Caption::none, true };
        case Widget::latchButton: return { buildLatchButton, Caption::none, true };
    }
    // A kind the description does not define builds no widget.
    return {};
}

// The tooltip once more, through each widget's own tooltip member (a paired
// knob, a selector and a set/reset button took theirs when built).
void giveTooltip(QWEditor::Cell& cell, juce::String const& tooltip)
{
    // An empty tooltip leaves every widget untouched.
    if (tooltip.isEmpty())
        return;
    if (cell.slider != nullptr)
        cell.slider->setTooltip(tooltip);
    if (cell.comboBox != nullptr)
        cell.comboBox->setTooltip(tooltip);
    if (cell.textButton != nullptr)
        cell.textButton->setTooltip(tooltip);
    if (cell.momentaryButton != nullptr)
        cell.momentaryButton->tooltip = tooltip;
    if (cell.latchButton != nullptr)
        cell.latchButton->tooltip = tooltip;
}

bool wantsCaption(Caption caption, qw::spec::Control const& control)
{
    switch (caption)
    {
        case Caption::none: return false;
        case Caption::plain:
        case Caption::styled: return true;
        case Caption::styledOutsideHeader:
            // Controls in either header slot go without a caption, since their cell is only one
            // row high there.
            return control.slot != qw::spec::Slot::header && control.slot != qw::spec::Slot::headerTrailing;
    }
    return false;
}

} // namespace

// The cell keeps a pointer to the control, so the control must outlive the cell.
QWEditor::Cell::Cell(qw::spec::Control const& c)
    : control(&c)
{
}

QWEditor::Cell::~Cell() = default;

// Returns the first member that is set, or null when no builder ran.
juce::Component* QWEditor::Cell::widget() const
{
    if (knob != nullptr) return knob.get();
    if (slider != nullptr) return slider.get();
    if (comboBox != nullptr) return comboBox.get();
    if (textButton != nullptr) return textButton.get();
    if (setResetButton != nullptr) return setResetButton.get();
    if (momentaryButton != nullptr) return momentaryButton.get();
    if (latchButton != nullptr) return latchButton.get();
    if (segmentedButton != nullptr) return segmentedButton.get();
    return nullptr;
}

qw::spec::Widget QWEditor::Cell::widgetKind() const
{
    return control->widget;
}

// Requires cell.slider to be set. The slider is reset to the parameter's own span and step.
void QWEditor::restoreSliderRange(Cell& cell, juce::RangedAudioParameter& parameter)
{
    auto& slider = *cell.slider;
    auto const own = parameter.getNormalisableRange();
    slider.setRange(own.start, own.end, own.interval);
    // Slider::setRange drops a custom mapping: rebuild ours.
    if (cell.keptRange)
        slider.setNormalisableRange(sliderRangeFor(*cell.control, &parameter));
}

// Without a parameter the base is a linear 0 to 10. The logarithmic step, then the reversal,
// follow the same order as in bindSlider, but here they work on the parameter's range rather than
// on the slider's limits.
juce::NormalisableRange<double> QWEditor::sliderRangeFor(qw::spec::Control const& control,
                                                         juce::RangedAudioParameter const* parameter)
{
    juce::NormalisableRange<double> range = parameter != nullptr ? parameterRange(*parameter)
                                                                 : juce::NormalisableRange<double>(0.0, 10.0);
    if (control.logarithmic && range.start > 0.0)
        range = logarithmicRange(range.start, range.end, range.interval);
    if (control.reversed)
        range = reversedRange(range);
    return range;
}

void QWEditor::buildControl(qw::spec::Control const& control)
{
    // The cell is owned locally until it is moved into ownedCells at the end.
    auto owned = std::make_unique<Cell>(control);
    auto& cell = *owned;
    // An id that is not in the tree gives null, and the builders then skip their attachments.
    auto* parameter = parameterTree.getParameter(control.id);
    cell.parameter = parameter;
    CellBuild build { *this, parameterTree, cell, control, parameter,
                      control.label.isNotEmpty() ? control.label : parameterCaption(parameter) };

    if (auto const builder = builderFor(control); builder.build != nullptr)
    {
        builder.build(build);
        // Assumes the builder filled one of the cell's widget members.
        auto& widget = *cell.widget();
        // The style property is set before the widget is added, so it is in place when the widget
        // is first drawn.
        if (builder.buttonStyle)
            widget.getProperties().set(property::themeStyle, "button");
        setControlSemantics(widget, build.caption, control.tooltip);
        cell.addAndMakeVisible(widget);
        giveTooltip(cell, control.tooltip);
        if (wantsCaption(builder.caption, control))
            cell.label = makeCaption(build.caption, builder.caption != Caption::plain, theme);
        if (cell.label != nullptr)
            cell.addAndMakeVisible(*cell.label);
    }

    // cells keeps the build order as raw pointers, while ownedCells holds ownership; both stay in
    // step.
    cells.push_back(owned.get());
    addAndMakeVisible(cell);
    ownedCells.push_back(std::move(owned));
}

}

#include "plugin/ui/editor/QWEditor.h"

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/processor/PluginBase.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/ControlSemantics.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/SegmentedButton.h"

#include <cmath>

namespace qw::ui {
namespace {

using qw::spec::Widget;

juce::String parameterCaption(juce::RangedAudioParameter const* parameter)
{
    return parameter != nullptr ? juce::translate(parameter->getName(64)) : juce::String();
}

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
        label->setMinimumHorizontalScale(0.65f);
        label->setColour(juce::Label::textColourId, Theme::colourOr(theme.baseTokens, "fg", "fg"));
    }
    return label;
}

// A proportion-to-value mapping that rises geometrically from start to end;
// values still snap to the interval and stay inside the range.
juce::NormalisableRange<double> logarithmicRange(double start, double end, double interval)
{
    auto snap = [interval](double s, double e, double v) {
        if (interval > 0.0)
            v = s + interval * std::floor((v - s) / interval + 0.5);
        return juce::jlimit(s, e, v);
    };
    juce::NormalisableRange<double> range(
        start, end, [](double s, double e, double p) { return s * std::pow(e / s, p); },
        [](double s, double e, double v) { return std::log(v / s) / std::log(e / s); }, snap);
    range.interval = interval;
    return range;
}

// The reverse of a range: proportion p of the result is proportion 1 - p of
// the original.
juce::NormalisableRange<double> reversedRange(juce::NormalisableRange<double> original)
{
    auto const start = original.start, end = original.end, interval = original.interval;
    auto from = [original](double, double, double p) { return original.convertFrom0to1(1.0 - juce::jlimit(0.0, 1.0, p)); };
    auto to = [original](double, double, double v) {
        return 1.0 - juce::jlimit(0.0, 1.0, original.convertTo0to1(v));
    };
    auto snap = [original](double, double, double v) { return original.snapToLegalValue(v); };
    juce::NormalisableRange<double> range(start, end, from, to, snap);
    range.interval = interval;
    return range;
}

// The parameter's own mapping in the slider's double precision.
juce::NormalisableRange<double> parameterRange(juce::RangedAudioParameter const& parameter)
{
    auto const own = parameter.getNormalisableRange();
    juce::NormalisableRange<double> range(
        own.start, own.end,
        [own](double, double, double p) { return (double) own.convertFrom0to1((float) p); },
        [own](double, double, double v) { return (double) own.convertTo0to1((float) v); },
        [own](double, double, double v) { return (double) own.snapToLegalValue((float) v); });
    range.interval = own.interval;
    return range;
}

} // namespace

QWEditor::Cell::Cell(qw::spec::Control const& c)
    : control(&c)
{
}

QWEditor::Cell::~Cell() = default;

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

void QWEditor::restoreSliderRange(Cell& cell, juce::RangedAudioParameter& parameter)
{
    auto& slider = *cell.slider;
    auto const own = parameter.getNormalisableRange();
    slider.setRange(own.start, own.end, own.interval);
    // Slider::setRange drops a custom mapping: rebuild ours.
    if (cell.keptRange)
        slider.setNormalisableRange(sliderRangeFor(*cell.control, &parameter));
}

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
    auto owned = std::make_unique<Cell>(control);
    auto& cell = *owned;
    auto* parameter = parameterTree.getParameter(control.id);
    auto const caption = control.label.isNotEmpty() ? control.label : parameterCaption(parameter);
    auto const& tooltip = control.tooltip;

    auto bindSlider = [&](juce::Slider& slider) {
        if (control.neutralValue)
            slider.getProperties().set("qwNeutralValue", *control.neutralValue);
        if (control.id.isNotEmpty() && parameter != nullptr)
            cell.sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                parameterTree, control.id, slider);
        bool const logarithmic = control.logarithmic && slider.getMinimum() > 0.0;
        if (logarithmic || control.reversed)
        {
            auto range = logarithmic ? logarithmicRange(slider.getMinimum(), slider.getMaximum(), slider.getInterval())
                                     : (parameter != nullptr ? parameterRange(*parameter)
                                                             : juce::NormalisableRange<double>(slider.getMinimum(),
                                                                                               slider.getMaximum(),
                                                                                               slider.getInterval()));
            if (control.reversed)
            {
                slider.getProperties().set("qwParameterReadout", true);
                range = reversedRange(range);
            }
            cell.keptRange = range;
            slider.setNormalisableRange(range);
        }
        if (parameter != nullptr)
        {
            slider.textFromValueFunction = [parameter](double value) {
                return parameter->getText(parameter->convertTo0to1((float) value), 0);
            };
            slider.getProperties().set("qwUnit", parameter->getLabel());
            slider.updateText();
        }
    };

    auto whiteTextButton = [&] {
        cell.textButton = std::make_unique<juce::TextButton>();
        cell.textButton->setButtonText(caption);
        Theme::configureWhiteButton(*cell.textButton);
        setControlSemantics(*cell.textButton, caption, tooltip);
        cell.addAndMakeVisible(*cell.textButton);
        return cell.textButton.get();
    };

    // The momentary and latch buttons bind themselves; they take the focus,
    // the button style and the tooltip.
    auto parameterButton = [&](auto& button) {
        button.setWantsKeyboardFocus(true);
        button.getProperties().set("qwThemeStyle", "button");
        setControlSemantics(button, caption, tooltip);
        if (tooltip.isNotEmpty())
            button.tooltip = tooltip;
        cell.addAndMakeVisible(button);
    };

    switch (control.widget)
    {
        case Widget::knob:
            if (control.variationId.isNotEmpty())
            {
                auto const valueId = control.id == control.variationId ? juce::String() : control.id;
                cell.knob = std::make_unique<PairedKnob>(parameterTree, valueId, control.variationId, control.neutralValue,
                                                         control.contextualRange, control.logarithmic);
                auto& knob = *cell.knob;
                setControlSemantics(knob, caption, tooltip);
                setControlSemantics(knob.valueSlider, knob.valueSlider.getName(), tooltip);
                setControlSemantics(knob.valueReadout, knob.valueSlider.getName(), tooltip);
                setControlSemantics(knob.variationSlider, knob.variationSlider.getName(), tooltip);
                setControlSemantics(knob.variationReadout, knob.variationSlider.getName(), tooltip);
                for (juce::SettableTooltipClient* client :
                     { static_cast<juce::SettableTooltipClient*>(&knob.valueSlider),
                       static_cast<juce::SettableTooltipClient*>(&knob.variationSlider),
                       static_cast<juce::SettableTooltipClient*>(&knob.valueReadout),
                       static_cast<juce::SettableTooltipClient*>(&knob.variationReadout) })
                    client->setTooltip(tooltip);
                cell.addAndMakeVisible(knob);
                cell.label = makeCaption(caption, false, theme);
            }
            else
            {
                cell.slider = std::make_unique<juce::Slider>();
                auto& slider = *cell.slider;
                slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
                slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 70, 11);
                slider.setRotaryParameters(3.6651917f, 8.901179f, true);
                slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::black);
                slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
                setControlSemantics(slider, caption, tooltip);
                cell.addAndMakeVisible(slider);
                bindSlider(slider);
                cell.label = makeCaption(caption, true, theme);
            }
            break;

        case Widget::horizontalSlider:
        case Widget::verticalBar:
        {
            cell.slider = std::make_unique<juce::Slider>();
            auto& slider = *cell.slider;
            if (control.widget == Widget::horizontalSlider)
            {
                slider.setSliderStyle(juce::Slider::LinearHorizontal);
                slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 39, 14);
            }
            else
            {
                slider.setSliderStyle(juce::Slider::LinearBarVertical);
                slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            }
            setControlSemantics(slider, caption, tooltip);
            cell.addAndMakeVisible(slider);
            bindSlider(slider);
            break;
        }

        case Widget::comboBox:
        {
            cell.comboBox = std::make_unique<juce::ComboBox>();
            auto& box = *cell.comboBox;
            box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::white);
            box.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff9d9d9d));
            box.setColour(juce::ComboBox::textColourId, juce::Colours::black);
            box.setColour(juce::ComboBox::arrowColourId, juce::Colours::black);
            setControlSemantics(box, caption, tooltip);
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            if (control.id.isEmpty() || ! control.choices.isEmpty() || choice == nullptr)
            {
                box.addItemList(control.choices, 1);
                if (control.getter)
                    box.setSelectedItemIndex(control.getter(), juce::dontSendNotification);
                auto* boxPointer = &box;
                box.onChange = [&control, boxPointer] {
                    if (control.setter)
                        control.setter(boxPointer->getSelectedItemIndex());
                };
            }
            else
            {
                for (int i = 0; i < choice->choices.size(); ++i)
                    box.addItem(juce::translate(choice->choices[i]), i + 1);
                cell.comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
                    parameterTree, control.id, box);
            }
            cell.addAndMakeVisible(box);
            if (control.slot != qw::spec::Slot::header && control.slot != qw::spec::Slot::headerTrailing)
                cell.label = makeCaption(caption, true, theme);
            break;
        }

        case Widget::pulseButton:
        {
            auto* button = whiteTextButton();
            button->getProperties().set("qwLatch", true);
            button->setClickingTogglesState(true);
            if (control.id.isNotEmpty() && parameter != nullptr)
                cell.buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
                    parameterTree, control.id, *button);
            if (control.pulseTargetId.isNotEmpty())
            {
                juce::WeakReference<QWEditor> self(this);
                auto const target = control.pulseTargetId;
                button->onClick = [self, button, target] {
                    if (auto* editor = self.get(); editor != nullptr && ! button->getToggleState())
                        editor->pulseReset(target);
                };
            }
            break;
        }

        case Widget::textButton:
        case Widget::cyclingButton:
        {
            auto* button = whiteTextButton();
            if (! control.choices.isEmpty() && control.getter && control.setter)
            {
                auto const& choices = control.choices;
                button->setButtonText(choices[juce::jlimit(0, choices.size() - 1, control.getter())]);
                button->onClick = [&control, button] {
                    int const count = control.choices.size();
                    int const next = (control.getter() + 1) % count;
                    control.setter(next);
                    auto const text = next >= 0 && next < count ? control.choices[next] : juce::String();
                    if (button->getButtonText() != text)
                        button->setButtonText(text);
                };
            }
            else if (control.id.isNotEmpty())
            {
                button->setClickingTogglesState(true);
                button->getProperties().set("qwLatch", true);
                if (parameter != nullptr)
                    cell.buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
                        parameterTree, control.id, *button);
                if (control.engageOnly)
                {
                    cell.engageOnlyClick = std::make_unique<EngageOnlyClick>(*button);
                    button->addMouseListener(cell.engageOnlyClick.get(), false);
                }
            }
            else
            {
                button->onClick = [&control] {
                    if (control.setter)
                        control.setter(0);
                };
            }
            break;
        }

        case Widget::segmented:
        case Widget::segmentedSwitch:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            auto choices = control.choices;
            if (choices.isEmpty() && choice != nullptr)
                for (auto const& c : choice->choices)
                    choices.add(juce::translate(c));
            std::function<int()> getter = control.getter;
            if (! getter && choice != nullptr)
                getter = [choice] { return choice->getIndex(); };
            std::function<void(int)> setter = control.setter;
            if (! setter && choice != nullptr)
                setter = [choice](int i) {
                    auto const& range = choice->getNormalisableRange();
                    choice->beginChangeGesture();
                    choice->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue((float) i)));
                    choice->endChangeGesture();
                };
            cell.segmentedButton = std::make_unique<SegmentedButton>(choices, getter, setter, tooltip, control.vertical,
                                                                     control.symbols);
            setControlSemantics(*cell.segmentedButton, caption, tooltip);
            cell.addAndMakeVisible(*cell.segmentedButton);
            break;
        }

        case Widget::setResetButton:
        {
            auto* reset = parameterTree.getParameter(control.pulseTargetId);
            cell.setResetButton = std::make_unique<SetResetButton>(parameterTree, control.id, control.pulseTargetId, caption,
                                                                   tooltip, parameterCaption(reset));
            auto& button = *cell.setResetButton;
            button.getProperties().set("qwThemeStyle", "button");
            setControlSemantics(button, caption, tooltip);
            if (auto* base = dynamic_cast<qw::core::PluginBase*>(&processor))
                if (auto const* source = base->getAloftVisualSource())
                {
                    button.engagedSource = [source] {
                        auto const state = source->visualState()->freezeState.load(std::memory_order_relaxed);
                        return state == 1 || state == 2;
                    };
                    button.engaged = button.engagedSource();
                    button.repaint();
                }
            cell.addAndMakeVisible(button);
            break;
        }

        case Widget::momentaryButton:
            cell.momentaryButton = std::make_unique<MomentaryButton>(parameterTree, control.id, caption, tooltip);
            parameterButton(*cell.momentaryButton);
            break;

        case Widget::latchButton:
            cell.latchButton = std::make_unique<LatchButton>(parameterTree, control.id, caption, tooltip);
            parameterButton(*cell.latchButton);
            break;

        default: break;
    }

    if (tooltip.isNotEmpty())
    {
        if (cell.slider != nullptr)
            cell.slider->setTooltip(tooltip);
        if (cell.comboBox != nullptr)
            cell.comboBox->setTooltip(tooltip);
        if (cell.textButton != nullptr)
            cell.textButton->setTooltip(tooltip);
    }

    if (cell.label != nullptr)
        cell.addAndMakeVisible(*cell.label);

    cells.push_back(owned.get());
    addAndMakeVisible(cell);
    ownedCells.push_back(std::move(owned));
}

}

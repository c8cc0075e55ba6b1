#include "plugin/ui/PairedKnob.h"

namespace qw::ui
{

PairedKnob::RoutedSlider::RoutedSlider(PairedKnob& o, bool variation) : owner(&o), isVariation(variation) {}

bool PairedKnob::RoutedSlider::hitTest(int, int)
{
    return isEnabled();
}

PairedKnob::PairedKnob(juce::AudioProcessorValueTreeState&, juce::String, juce::String, std::optional<double>,
                       std::function<juce::Range<double>(double, double)> range, bool)
    : valueSlider(*this, false),
      variationSlider(*this, true),
      contextualRange(std::move(range)),
      valueReadout(valueSlider, false),
      variationReadout(variationSlider, true)
{
}

PairedKnob::~PairedKnob() = default;

void PairedKnob::configureSlider(RoutedSlider&, juce::RangedAudioParameter*) {}
void PairedKnob::configureReadout(NumericReadout&, juce::Slider&, juce::RangedAudioParameter*) {}
qw::spec::ThemeTokens PairedKnob::stateTokens(bool) const { return {}; }
juce::Colour PairedKnob::ink(const qw::spec::ThemeTokens&, const juce::String&, const juce::String&) { return {}; }
std::pair<double, double> PairedKnob::variationProportions() const { return {}; }
double PairedKnob::proportionOf(double) const { return 0.0; }
void PairedKnob::mouseMove(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseEnter(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseExit(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseDown(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseUp(const juce::MouseEvent&) { repaint(); }
void PairedKnob::lookAndFeelChanged() { resized(); repaint(); }
void PairedKnob::paint(juce::Graphics&) {}
void PairedKnob::resized() {}
void PairedKnob::refreshReadouts() {}
void PairedKnob::applyRange(RoutedSlider&, juce::NormalisableRange<double>& copy, juce::NormalisableRange<double> range)
{
    copy = range;
}

} // namespace qw::ui

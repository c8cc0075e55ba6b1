#pragma once

#include "plugin/spec/ThemeTokens.h"
#include "plugin/ui/NumericReadout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace qw::ui
{

// One round control for a value and the random spread around it. Two sliders
// lie on the same square: the inner disc moves the value, the outer ring the
// variation, and a press goes to one or the other by its distance from the
// centre, so neither needs a modifier key or a second knob. Two readouts
// below the square show and take typed values. A knob built without a value
// parameter shows and edits the variation alone.
//
// JUCE 7's Slider keeps no normalisable range of its own that can be read
// back, so the knob keeps a copy of each slider's range (`valueRange`,
// `variationRange`): the logarithmic mapping and the proportion rule read it.
class PairedKnob : public juce::Component
{
public:
    class RoutedSlider : public juce::Slider
    {
    public:
        RoutedSlider(PairedKnob& owner, bool isVariation);

        // Inner disc for the value slider, everything outside it for the
        // variation slider; a disabled slider takes no hits.
        bool hitTest(int x, int y) override;
        // The knob draws both sliders as one face; a slider drawing its own
        // rotary look would cover it.
        void paint(juce::Graphics&) override {}

        PairedKnob* owner;
        bool isVariation;
    };

    PairedKnob(juce::AudioProcessorValueTreeState& tree, juce::String valueId, juce::String variationId,
               std::optional<double> neutralValue, std::function<juce::Range<double>(double, double)> contextualRange,
               bool logarithmic);
    ~PairedKnob() override;

    void configureSlider(RoutedSlider& slider, juce::RangedAudioParameter* parameter);
    void configureReadout(NumericReadout& readout, juce::Slider& slider, juce::RangedAudioParameter* parameter);

    // Tokens of one slider in its present hover, press and enabled state.
    qw::spec::ThemeTokens stateTokens(bool variation) const;
    // Role colour `role`, else `fallbackRole`, else white for "fill" and black
    // otherwise.
    static juce::Colour ink(const qw::spec::ThemeTokens& tokens, const juce::String& role,
                            const juce::String& fallbackRole);
    // The two ends of the variation span as proportions of the value scale,
    // not clamped (a span may reach past either end).
    std::pair<double, double> variationProportions() const;
    // One value as a proportion of the value slider's scale, not clamped.
    double proportionOf(double value) const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::RangedAudioParameter* valueParameter = nullptr;
    juce::RangedAudioParameter* variationParameter = nullptr;
    RoutedSlider valueSlider;
    RoutedSlider variationSlider;
    std::function<juce::Range<double>(double, double)> contextualRange;
    bool logarithmicScale = false;
    NumericReadout valueReadout;
    NumericReadout variationReadout;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> valueAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> variationAttachment;

    // The ranges last given to the sliders (see the class comment).
    juce::NormalisableRange<double> valueRange;
    juce::NormalisableRange<double> variationRange;

private:
    void refreshReadouts();
    void applyRange(RoutedSlider& slider, juce::NormalisableRange<double>& copy, juce::NormalisableRange<double> range);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PairedKnob)
};

} // namespace qw::ui

#pragma once

#include "plugin/spec/MicrophoneScene.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace qw::spec {

// Widget kind of one control. The values are stable: descriptions and themes
// refer to them by number. Kinds above latchButton build no widget.
enum class Widget : int
{
    knob = 0,
    horizontalSlider = 1,
    verticalBar = 2,
    comboBox = 3,
    pulseButton = 4,
    textButton = 5,
    cyclingButton = 6,
    segmented = 7,
    setResetButton = 8,
    momentaryButton = 9,
    segmentedSwitch = 10,
    latchButton = 11,
};

// Group a control is placed with. Header and headerTrailing are gathered into
// the header; outputSection joins every odd-numbered slot.
enum class Slot : int
{
    leftColumn = 0,
    rightColumn = 1,
    header = 2,
    headerTrailing = 3,
    outputSection = 7,
};

// Symbol drawn on a segment of a segmented selector.
enum class ChoiceSymbol : int
{
    sine = 0,
    triangle = 1,
    saw = 2,
    randomSteps = 3,
    approach = 4,
    verticalSine = 5,
};

struct SectionHeaders
{
    juce::String leftText;
    juce::String centreText;
    juce::String rightText;
};

// One control of the editor. A plain value: copying copies the callables, and
// the callables capture the processor by pointer, so a control must not outlive
// its processor. A control whose id equals its variationId is a variation-only
// knob.
struct Control
{
    juce::String id;
    juce::String label;
    Widget widget = Widget::knob;
    Slot slot = Slot::leftColumn;
    int order = 0;
    juce::StringArray choices;
    std::function<void(int)> setter;
    std::function<int()> getter;
    juce::String tooltip;
    juce::String detail;
    juce::String pulseTargetId;
    bool engageOnly = false;
    std::optional<double> neutralValue;
    bool vertical = false;
    std::vector<ChoiceSymbol> symbols;
    bool reversed = false;
    std::function<float()> liveProportion;
    bool placeholderWhenHidden = false;
    juce::String variationId;
    std::function<juce::Range<double>(double value, double variation)> contextualRange;
    bool logarithmic = false;
};

// The processor's description of its editor: product and header texts, the
// controls in build order, and the switches of the centre area and the preset
// bar. The editor builds itself from this record alone (plus the layout and
// theme documents), so one editor library serves every product of the family.
struct EditorSpec
{
    juce::String productName;
    juce::String brandImage;
    SectionHeaders headers;
    int centreKind = 0;
    juce::String centreImage;
    juce::String overlayKind;
    float overlayFrom = 0.0f;
    float overlayTo = 0.0f;
    float overlayTop = 0.0f;
    float overlayBottom = 0.0f;
    int presetBarMode = 0;
    std::vector<Control> controls;
    juce::String aboutText;
    MicrophoneWorkspaceSpec microphoneWorkspace;
};

// How the preset code groups and captions one parameter.
struct PresetParameterInfo
{
    juce::String group;
    juce::String label;
    bool available = false;
};

}

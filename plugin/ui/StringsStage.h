#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace qw::ui::strings {

// Fixed geometry of a bowed-string stage picture, in the picture's own units
// (y grows downwards).
struct StageGeometry
{
    float width = 0.0f;
    float height = 0.0f;
    float bridgeY = 0.0f;
    float unitsPerMm = 1.0f;
    float stringLengthMm = 0.0f;
    float referenceY1 = 0.0f;
    float referenceY2 = 0.0f;
    float stringX1[4] {};
    float stringX2[4] {};
    float scaleX = 0.0f;
    float bowLimitY = 0.0f;
    bool showMillimetres = false;
};

// What is being played now.
struct StageState
{
    int stringIndex = -1;
    int note = -1;
    int openNote = -1;
    float beta = 0.0f;
    int markerMode = 0;
};

// Implemented by processors that model a bowed string; the editor polls it.
class StageSource
{
public:
    virtual ~StageSource() = default;

    virtual StageState stageState() = 0;
    virtual const char* stageImageName() = 0;
    virtual StageGeometry stageGeometry() = 0;
    virtual std::array<const char*, 4> stringNames() = 0;
};

// The stage view over the instrument picture. The editor stores a new state
// and repaints it when the source's state moved enough to be seen.
class StringsStage : public juce::Component
{
public:
    StringsStage(StageSource& source, juce::Image background, StageGeometry geometry, StageState state, juce::Font font);
    ~StringsStage() override;

    void paint(juce::Graphics& g) override;

    StageSource* source;
    juce::Image backgroundImage;
    StageGeometry geometry;
    StageState state;
    juce::Font font;
};

}

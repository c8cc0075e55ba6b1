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

// A MIDI note as its name and octave: 60 is "C4".
juce::String noteName(int note);

// Where the bow touches the played string, in stage units: the string's line
// at the bow's height, the bow distance d from the bridge and whether the
// point was held at the bow limit.
struct BowPoint
{
    juce::Point<float> point;
    float distance = 0.0f;
    bool heldAtLimit = false;
};

// x of string i (0..3) at height y: the straight line through its two given
// points, extended beyond them.
float stringXAt(StageGeometry const& geometry, int string, float y);
BowPoint bowPointFor(StageGeometry const& geometry, StageState const& state);

// The stage view over the instrument picture: the played string, the bow
// point and its distance from the bridge as a fraction β of the vibrating
// length, and the string, note and playing region. Drawing is in the
// picture's own units, scaled to fit the component; the editor's timer asks
// it to refresh, and it repaints when the source's state moved enough to be
// seen.
class StringsStage : public juce::Component
{
public:
    StringsStage(StageSource& source, juce::Image background, StageGeometry geometry, StageState state, juce::Font font);
    ~StringsStage() override;

    void paint(juce::Graphics& g) override;

    // Asks the source again and, when its state moved enough to be seen (any
    // integer field, or β by 0.0005 or more), keeps it and repaints.
    void refresh();

    // The text beside the β scale ("β 0.100  ·  22 mm  ↑") and the second
    // line of the info panel.
    juce::String betaLabel() const;
    juce::String regionName() const;
    juce::String stringLine() const;

    // The label's font at a height: none of the faces the editor gives the
    // stage has a β (JUCE draws a missing glyph as the face's empty box), so
    // the label alone is drawn in the embedded DejaVu Sans Mono, which has
    // it; in the stage's own font only while that face is not registered.
    juce::Font labelFontAt(float height) const;
    static constexpr char const* symbolFamily = "dejavumono";

    static constexpr juce::uint32 lineColour = 0xffd47b4e;
    static constexpr juce::uint32 inkColour = 0xff1b2026;
    static constexpr juce::uint32 warmInk = 0xffb8562a;
    static constexpr juce::uint32 quietInk = 0xff6b7681;

    StageSource* source;
    juce::Image backgroundImage;
    StageGeometry geometry;
    StageState state;
    juce::Font font;
};

}

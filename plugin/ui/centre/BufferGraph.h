#pragma once

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/ui/centre/AloftSubgraph.h"
#include "plugin/ui/centre/AxisText.h"
#include "plugin/ui/centre/BufferRenderer.h"
#include "plugin/ui/centre/GraphOverlays.h"
#include "plugin/ui/centre/ParameterGesture.h"
#include "plugin/ui/centre/VisualSnapshot.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qw::ui {

enum class Bank
{
    frozen = 0,
    input = 1
};

// The cached time axis of a graph, rebuilt only when its area, time window or
// theme changes.
struct TimeAxisDrawing
{
    std::vector<float> majorX;
    std::vector<float> minorX;
    std::vector<juce::String> labels;
    juce::Font font;
    float labelTop = 0.0f;
    float strokeWidth = 0.6f;
    float minorLength = 2.1f;
    float minorAlpha = 0.45f;
};

// A dB guide line of the input graph.
struct LevelLine
{
    float y = 0.0f;
    juce::String label;
};

// One waveform pane of the centre view. The frozen graph shows the engine's
// captured bank (envelope or spectrogram) on a time axis centred on the
// capture's time zero, the grain cloud over it, the read position and the
// handles of the read-pointer movement; the input graph shows the last ten
// seconds of live input with the attack detector over it. Each refresh pulls
// what changed from the engine (a capture being copied is extended column by
// column, not refilled) and the renderer shows it only at commit, so a read
// refused or interrupted by a bank change never shows half a bank. The
// refresh runs at 60 Hz but repaints only what changed since the last one
// (see PaneGenerations): a moving grain cloud repaints the columns its grains
// cover before and after, a moving read line its two positions, and anything
// else that changed the whole pane. Overlays are painted from the snapshot
// the refresh compared, so nothing the audio thread writes afterwards can
// fall outside the repainted area. Both
// graphs are also controls (BufferGraphInteraction.cpp): every drag is one
// host gesture, ended exactly once on every path, destruction included.
class BufferGraph final : public AloftSubgraph
{
public:
    enum class MovementMarker
    {
        none = 0,
        start = 1,
        target = 2,
        centre = 3,
        widthLow = 4,
        widthHigh = 5
    };

    struct MarkerPoint
    {
        MovementMarker kind = MovementMarker::none;
        float valueMs = 0.0f;
        float x = 0.0f;
        float y = 0.0f;
    };

    BufferGraph(qw::dsp::AloftVisualSource const& source, Bank bank, std::unique_ptr<BufferRenderer> renderer);
    ~BufferGraph() override;

    void setRenderer(std::unique_ptr<BufferRenderer> renderer);
    void refresh() override;
    void paint(juce::Graphics& g) override;
    void visualThemeChanged() override;
    void visibilityChanged() override;
    void resized() override;

    void mouseDown(juce::MouseEvent const& e) override;
    void mouseDrag(juce::MouseEvent const& e) override;
    void mouseUp(juce::MouseEvent const& e) override;
    void mouseMove(juce::MouseEvent const& e) override;
    void mouseWheelMove(juce::MouseEvent const& e, juce::MouseWheelDetails const& wheel) override;

    juce::Rectangle<float> drawArea() const;
    // The whole pane while its plate holds, else the draw area while the
    // renderer paints it opaque.
    juce::Rectangle<int> opaqueArea() const override;
    // Whether the next paint at one pixel per unit draws the kept plate.
    bool plateHolds() const;
    // The parameter's plain value through the gesture; 0 without one.
    float parameterValue(juce::String const& id) const;
    std::vector<MarkerPoint> movementMarkers(juce::Rectangle<float> area) const;
    MarkerPoint hitMovementMarker(juce::Rectangle<float> area, juce::Point<float> p) const;
    void paintMovementMarkers(juce::Graphics& g, juce::Rectangle<float> area) const;
    // Ends every pane drag (not the overlay drag).
    void paneRelease();
    // What a graph that stopped showing lets go of: the overlay drag and its
    // highlight, then every pane drag.
    void hiddenRelease();

    // The time axis of an area and window with the shared theme's grid tokens.
    static TimeAxisDrawing makeTimeAxis(juce::Rectangle<float> area, TimeWindow const& shown);
    // The input graph's dB guide lines from the shared theme's "grid.levelsDb".
    static std::vector<LevelLine> makeLevelLines(juce::Rectangle<float> area);
    // The x of time t (seconds) in an area.
    static float xOfTime(juce::Rectangle<float> area, TimeWindow const& window, float t);
    // The attack-threshold level (dB) of a y in an area.
    static float levelOfY(juce::Rectangle<float> area, float y);

    ParameterDrag paneDrag;
    int paneMode = 0;
    float dragValueMs = 0.0f;
    float lastDragX = 0.0f;
    juce::String const modeId { qw::strata::aloft::movementMode.id };
    juce::String const startId { qw::strata::aloft::movementStart.id };
    juce::String const targetId { qw::strata::aloft::movementTarget.id };
    juce::String const centreId { qw::strata::aloft::movementCentre.id };
    juce::String const widthId { qw::strata::aloft::movementWidth.id };
    juce::String const cooldownId { qw::strata::aloft::attackCooldown.id };
    juce::String const thresholdId { qw::strata::aloft::attackThreshold.id };
    std::optional<TimeAxisDrawing> timeAxis;
    struct TimeAxisKey
    {
        juce::Rectangle<float> area;
        float spanSeconds = 0.0f;
        int liveAnchor = 0;
        float originSeconds = 0.0f;
    } timeAxisKey;
    std::vector<LevelLine> levelLines;
    // The labels of the level lines and of the time axis, laid out with it.
    std::vector<AxisText> levelTexts, timeTexts;
    Bank bank;
    std::unique_ptr<BufferRenderer> renderer;
    std::unique_ptr<GrainOverlay> grainOverlay;
    std::unique_ptr<AttackOverlay> attackOverlay;
    int capturedGeneration = 0;
    int capturedColumns = 0;
    bool hasCapture = false;
    bool showRenderer = true;
    ParameterDrag overlayDrag;
    ParameterDrag lengthDrag, variationDrag;
    juce::Point<float> pressPosition;
    float pressLength = 0.0f, pressVariation = 0.0f;
    bool scrubbing = false;

private:
    // The parameter values the graph draws (handles, position variation,
    // cooldown line), as the last refresh read them.
    using ParameterLook = std::array<float, 6>;
    ParameterLook parameterLook() const;
    // Finds what changed since the last refresh, raises its generation and
    // repaints the area it touched; `dataChanged` repaints the whole pane.
    void repaintChanges(bool dataChanged);
    // Whether the input graph's levels only scrolled since the snapshot shown,
    // by less than a pixel of the area.
    bool scrollsLessThanAPixel(juce::Rectangle<float> area) const;
    void addGrainSpans(VisualSnapshot const& snapshot, juce::Rectangle<float> area);
    void addPointerSpans(juce::Rectangle<float> area);
    std::vector<MarkerPoint> markersFor(juce::Rectangle<float> area, qw::dsp::AloftVisualState const& state) const;
    // Fills the renderer from the whole captured bank and shows it when the
    // read held; otherwise drops the fill and keeps the last picture.
    void fillWhole(int generation, int validColumns);
    // Lays the labels of the time axis and the level lines out for an area,
    // with the axis just built.
    void layOutAxisTexts(juce::Rectangle<float> area);
    bool movementDragMayContinue() const;
    // What the plate shows depends on: where the pane is, its time window,
    // the renderer's picture, the theme and what the window paints under it.
    struct PlateKey
    {
        juce::Rectangle<int> bounds;
        float spanSeconds = 0.0f;
        int liveAnchor = 0;
        float originSeconds = 0.0f;
        std::uint64_t picture = 0;
        std::uint64_t theme = 0;
        std::uint64_t underlay = 0;

        bool operator==(PlateKey const&) const = default;
    };
    PlateKey plateKey() const;
    bool plateWanted() const;
    bool remakePlate(juce::Rectangle<float> area);
    // What a paint draws before the first layer that moves: the grid, the
    // level lines, the renderer and the frozen graph's zero line.
    void paintStillLayers(juce::Graphics& g, juce::Rectangle<float> area);
    void scrub(juce::MouseEvent const& e);
    void setThresholdDisplay();
    float cooldownX(juce::Rectangle<float> area) const;
    float thresholdY(juce::Rectangle<float> area) const;

    // What the overlays draw (`shown`) and the copy the next refresh takes.
    std::unique_ptr<VisualSnapshot> shown, next;
    std::array<float, 2000> shownRing {};
    ParameterLook shownParameters {};
    TimeWindow shownWindow;
    bool shownRenderer = true;
    bool shownDrag = false;
    float shownDragGain = 0.0f;
    bool looked = false;
    // The last refresh left a scroll of less than a pixel unpainted.
    bool scrollWaited = false;
    // Horizontal extents (x from, x to) of the area to repaint, full height.
    std::vector<std::pair<float, float>> dirtySpans;
    // The pane as its paint leaves it before the first layer that moves, over
    // what the window paints under it, at one pixel per unit: while the key
    // it was made for holds, one copy of it stands for all those layers and
    // the window copies nothing under the pane. A renderer whose picture may
    // change on any frame (the spectrogram's highlights) keeps the pane
    // without a plate, as does any scale but one and any key that changes on
    // every paint. GraphPlateTests.PaintsWhatThePaintWithoutAPlatePaints holds
    // the plated paint, whole and in strips, to the paint with nothing lent
    // (the plain path) after each kind of change.
    juce::Image plate;
    PlateKey plateMadeFor, plateLastSeen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BufferGraph)
};

}

#pragma once

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/CoverageRaster.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/centre/AxisText.h"
#include "plugin/ui/centre/BufferRenderer.h"
#include "plugin/ui/centre/GrainWindowLayer.h"
#include "plugin/ui/centre/OverlayLayer.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace qw::ui {

// Draws a line in a colour as Graphics::drawLine does (butt ends,
// `thickness` across), and leaves that colour set. At one pixel per unit a
// vertical or horizontal line is filled as runs of whole pixels, each at its
// coverage in 1/256 of a pixel, as JUCE measures edges: no path, edge table
// or sort per line, which a pane with a grid, ticks and handles draws dozens
// of per paint, and the same pixels under any clip. A partly covered pixel's
// coverage is rounded differently from the edge table's, by at most two
// levels of 255 per channel after the blend; any other line goes through
// drawLine.
void drawStraightLine(juce::Graphics& g, juce::Colour colour, float x1, float y1, float x2, float y2, float thickness);

// The grain cloud over the frozen graph: every sounding grain as a small
// window at its place in the bank, the grains' read pointers, the band of the
// position variation around the cloud's read position and that position.
// Read pointers go through one antialiased array of pixel columns, so their
// cost does not grow with overlapping grains, and at one pixel per unit the
// windows go through one layer blended once per window (GrainWindowLayer);
// alphas fall with the square root of the grain count so that dense clouds
// stay readable.
class GrainOverlay
{
public:
    GrainOverlay(VisualPalette const& palette, std::atomic<float> const* positionVariation);

    // With a renderer (one without an amplitude axis) the grain windows are
    // drawn by its highlight operations instead.
    void paint(juce::Graphics& g, juce::Rectangle<float> area, qw::dsp::AloftVisualSource const& source,
               BufferRenderer* renderer) const;

    // The band of position variation around read position P as (lo, hi) of
    // the width, or nothing drawn when hi < lo.
    static std::pair<float, float> variationBand(float P, float captureSeconds, float variationMs);

    VisualPalette palette;
    std::atomic<float> const* positionVariation;
    // At one pixel per unit the read-pointer ticks go through their layer;
    // false draws each as its line.
    bool layeredTicks = true;

private:
    void paintGrain(juce::Graphics& g, juce::Rectangle<float> area, qw::dsp::AloftVisualState const& state, int i,
                    float q, float gain, float direction, bool pointerPass, float a, float aPointer,
                    BufferRenderer* renderer, int count, bool mirrored = false) const;

    // A grain's read-pointer tick, as drawStraightLine draws it from (x1, y)
    // to (x2, y) one pixel thick, blended into `pointerTicks`.
    void addPointerTick(juce::Colour colour, float x1, float x2, float y) const;

    mutable std::vector<float> pointerColumns;
    // At one pixel per unit the grains' read-pointer ticks go through a layer
    // of their own, blended onto the graph at once: a tick drawn over another
    // comes out within a level of the fills in turn, and a tick alone the
    // same.
    mutable OverlayLayer pointerTicks;
    // The layer's pixels while the ticks go into it.
    mutable std::optional<juce::Image::BitmapData> tickPixels;
    mutable juce::Path scratch;
    // The envelope view's grain windows at one pixel per unit.
    mutable GrainWindowLayer windows;
    mutable bool layeredWindows = false;
};

// The attack detector over the input graph: its fast and slow levels for the
// last ten seconds, the threshold as a dashed line with its value, and a mark
// at every detected attack. While the threshold is dragged the overlay shows
// `dragGain` instead of the engine's threshold, so the line follows the mouse
// before the engine has taken the new value.
class AttackOverlay
{
public:
    explicit AttackOverlay(VisualPalette const& colours) : palette(colours) {}

    // The threshold line, the level traces and the attack marks.
    void paint(juce::Graphics& g, juce::Rectangle<float> area, qw::dsp::AloftVisualSource const& source) const;
    // The threshold's label on its plate, as the last paint laid it out: the
    // graph draws it after every line, so that nothing strikes it through.
    void paintLabel(juce::Graphics& g) const;

    // The threshold's label for a linear gain: empty at 0 or below, "Off" at 1
    // or above, else the level in dB with one decimal.
    static juce::String thresholdLabel(float gain);
    // Height above the bottom, as a fraction of the height, of a level or gain.
    static float levelFraction(float gain);
    // Where the threshold's label goes for a line at ty: above the line, wide
    // enough for the label's text, never into the time axis's label band (it
    // keeps 2.1 px clear of it) nor above the area; empty when it fits nowhere.
    static juce::Rectangle<float> labelBox(juce::Rectangle<float> area, float ty, float fontHeight, float textWidth = 0.0f);

    // Appends the polyline through n points of increasing x to a path,
    // leaving out every point that lies within `tolerance` (vertically) of
    // the segment drawn in its place: a level trace has about two points per
    // pixel column, and on its smooth stretches most of them add nothing a
    // stroke would show.
    static void addTrace(juce::Path& path, float const* xs, float const* ys, int n, float tolerance);
    // How far (px) a left-out point of a level trace may lie from the line.
    static constexpr float kTraceTolerance = 0.1f;

    VisualPalette palette;
    float dragGain = 0.0f;
    bool dragging = false;
    // At one pixel per unit the level traces are rasterised into a layer of
    // their own (CoverageRaster, about half the renderer's cost for a trace
    // of hundreds of segments) rather than stroked as paths; false strokes
    // them at every scale.
    bool rasteriseTraces = true;

private:
    struct TraceStroke
    {
        float width;
        juce::Colour colour;
    };
    // Strokes the trace in `scratch` into the traces' layer, in turn.
    void strokeOntoLayer(std::array<TraceStroke, 2> const& strokes) const;

    // The threshold's dashes and label, laid out again only when the line,
    // its gain, the area or the font changed.
    void layOutThreshold(juce::Rectangle<float> area, float gain, float ty, juce::Font const& font) const;

    mutable std::array<float, 3000> gate {};
    mutable std::array<float, 1000> traceX {}, traceY {};
    mutable juce::Path scratch;
    mutable std::vector<juce::Point<float>> tracePoints = std::vector<juce::Point<float>>(1000);
    mutable CoverageRaster raster;
    mutable OverlayLayer traces;
    mutable struct
    {
        juce::Rectangle<float> area;
        float gain = -1.0f;
        float y = -1.0f;
        juce::Font font;
        juce::Path under, over;
        juce::Rectangle<float> box;
        juce::GlyphArrangement glyphs;
        // The label's plate and glyphs as one picture.
        PlatePicture label;
        // At one pixel per unit each path filled once into a clear picture
        // of its own over `pictureBounds`, in the colours given, which a
        // paint draws in turn: a fill into a clear picture holds exactly
        // what the fill would blend, so the pictures blend as the fills do.
        juce::Image underPicture, overPicture;
        juce::Rectangle<int> pictureBounds;
        juce::Colour underColour, overColour;
        bool picturesValid = false;
    } threshold;
    // Draws the threshold's dashes, from the pictures at one pixel per unit.
    void paintThresholdDashes(juce::Graphics& g, juce::Colour under, juce::Colour over) const;
};

}

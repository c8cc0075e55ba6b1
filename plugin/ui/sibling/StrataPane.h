#pragma once

#include "plugin/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace qw::ui {

// Base of every pane a sibling centre shows: a graph, a readout or a strip.
// It carries the pane's palette and background (set by the editor from the
// pane's layout node), the processor's current view as the centre last saw it,
// and two drawing aids the graphs share:
//
// - a glow: the graph draws its content a second time into a quarter-size
//   image that is box-blurred and stretched back under the sharp drawing. The
//   image is kept between paints and only cleared while the area's size holds.
// - soft edges: filled shapes are drawn as three slightly larger, fainter
//   copies, except into the glow image, where once is enough.
class StrataPane : public juce::Component
{
public:
    struct SoftEdgePass
    {
        float scale;
        float opacity;
    };

    StrataPane();
    ~StrataPane() override;

    // Every centre tick; the base repaints the whole pane.
    virtual void refresh();
    // When the centre sees a new view value; the base does nothing.
    virtual void visualThemeChanged();

    // Prepares the glow image for `area`; false when there is no glow to draw
    // (an empty area, or a theme strength that is not a positive number).
    bool beginGlow(juce::Rectangle<int> area);
    // The transform that maps pane coordinates onto the glow image of `area`.
    static juce::AffineTransform glowTransform(juce::Rectangle<int> area);
    // Blurs the glow image and draws it under what follows.
    void endGlow(juce::Graphics& g, juce::Rectangle<int> area);
    std::span<SoftEdgePass const> softEdge() const;

    // One box pass over every row (rows true) or every column of `image`: each
    // channel becomes the sum of the 7 pixels around it times factor >> 16,
    // clamped to 255. `scratch` holds one line.
    static void boxPass(juce::Image& image, std::vector<std::uint8_t>& scratch, bool rows, std::int64_t factor);
    // The last column pass's factor for a strength: the sum is taken in 64 bits
    // and the strength capped where every non-zero sum already saturates.
    static std::int64_t glowFactor(float strength);

    juce::Image const& glowImage() const noexcept { return glow; }

    // The graphs' plot area: the bounds less 24 px on the left, 12 on the
    // right, 10 at the top and 14 below; empty when there is nothing to draw.
    juce::Rectangle<float> plotArea() const;
    // The graphs' grid: 7 vertical and 3 horizontal lines across `area`, in
    // the palette's grid colour, 0.6 thick.
    void paintGrid(juce::Graphics& g, juce::Rectangle<float> area) const;

    VisualPalette palette;
    juce::Colour background { 0xff111820 };
    int view = 0;

protected:
    // Runs `draw` once into the glow image of `area` (under the glow transform,
    // clipped to the area, with the glow pass flag set), then draws the glow.
    template <typename Draw>
    void drawGlow(juce::Graphics& g, juce::Rectangle<int> area, Draw&& draw)
    {
        if (! beginGlow(area))
            return;
        {
            juce::Graphics glowGraphics(glow);
            glowGraphics.addTransform(glowTransform(area));
            glowGraphics.reduceClipRegion(area);
            glowPass = true;
            draw(glowGraphics);
            glowPass = false;
        }
        endGlow(g, area);
    }

private:
    juce::Image glow;
    std::vector<std::uint8_t> glowScratch;
    float glowStrength = 0.0f;
    bool glowPass = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StrataPane)
};

// A value read from another product's visual state or a parameter: anything
// but a finite number counts as 0, so one bad frame cannot poison a smoother.
inline float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// A value the audio thread publishes, read relaxed, non-finite as 0.
inline float loadFinite(std::atomic<float> const& v) noexcept
{
    return finiteOrZero(v.load(std::memory_order_relaxed));
}
inline double finiteOrZero(double v) noexcept { return std::isfinite(v) ? v : 0.0; }

// A plot rectangle with each of x, y, width and height rounded to the nearest
// integer, the area the graphs clip and glow over.
inline juce::Rectangle<int> roundedArea(juce::Rectangle<float> r)
{
    return { (int) std::lround(r.getX()), (int) std::lround(r.getY()), (int) std::lround(r.getWidth()),
             (int) std::lround(r.getHeight()) };
}

}

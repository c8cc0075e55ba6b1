/*
 * Test helpers that load theme documents into a Theme and probe rendered images. installTheme
 * fills the per-style token maps from the document and layout, then overwrites the process-wide
 * shared tokens, which SharedTokensGuard saves when it is constructed and writes back when it is
 * destroyed. installBuiltinTheme registers the embedded typefaces and loads the bitmaps before
 * installing the baked theme.
 */
#include "ThemeFixture.h"

#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/BuiltinTheme.h"
#include "plugin/ui/EmbeddedResources.h"

#include <cstdlib>

namespace qw::test
{

void installTheme(qw::ui::Theme& theme, const qw::spec::ThemeDocument& document, const qw::spec::LayoutDocument& layout)
{
    theme.baseTokens = qw::spec::resolveStyle(document.base, "basic");
    theme.alterations = document.alterations;
    theme.nodeTokens = qw::spec::composeTree(document, layout, {}, "basic");
    // Both per-style maps are emptied first, so styles from an earlier install do not survive into
    // this one.
    theme.styledNodeTokens.clear();
    theme.styleTokens.clear();
    for (const auto& [style, roles] : document.base.styles)
    {
        // "basic" is already held by baseTokens and nodeTokens, so it gets no per-style entry.
        if (style == "basic")
            continue;
        theme.styledNodeTokens[style] = qw::spec::composeTree(document, layout, {}, style);
        theme.styleTokens[style] = qw::spec::resolveStyle(document.base, style);
    }
    qw::ui::Theme::sharedTokens() = theme.baseTokens;
}

void installBuiltinTheme(qw::ui::Theme& theme)
{
    qw::ui::registerEmbeddedTypefaces();
    // Each bitmap is replaced only when it loads, so a missing resource keeps whatever image the
    // theme already held.
    if (auto image = qw::ui::loadNamedImage("slider_recessed_track_png"); image.isValid())
        theme.sliderTrackImage = image;
    if (auto image = qw::ui::loadNamedImage("knob_base_png"); image.isValid())
        theme.knobBaseImage = image;
    if (auto image = qw::ui::loadNamedImage("knob_dial_png"); image.isValid())
        theme.knobDialImage = image;
    installTheme(theme, qw::spec::baked::aloftTheme(), qw::spec::baked::aloftLayout());
}

SharedTokensGuard::SharedTokensGuard() : saved(qw::ui::Theme::sharedTokens()) {}

SharedTokensGuard::~SharedTokensGuard()
{
    qw::ui::Theme::sharedTokens() = saved;
}

// Every channel must be within t: with t = 6, a red of 100 matches 106 but not 107.
bool near(juce::Colour a, juce::Colour e, int t)
{
    return std::abs(a.getRed() - e.getRed()) <= t && std::abs(a.getGreen() - e.getGreen()) <= t
           && std::abs(a.getBlue() - e.getBlue()) <= t && std::abs(a.getAlpha() - e.getAlpha()) <= t;
}

bool anyNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected, int tolerance)
{
    // Clamping to the image means an area wholly outside it scans nothing and gives false.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near(image.getPixelAt(x, y), expected, tolerance))
                return true;
    return false;
}

juce::Image blankImage(int width, int height, juce::Colour background)
{
    // The true argument clears the new image to transparent, so a transparent background needs no
    // further fill.
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    if (! background.isTransparent())
        image.clear(image.getBounds(), background);
    return image;
}

} // namespace qw::test

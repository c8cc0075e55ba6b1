/*
 * Installs a theme document into the editor and derives brand images from it. installTheme
 * resolves the base tokens and each non-basic style, then publishes the base tokens as the shared
 * theme tokens. It rebuilds the brand images and composes per-node tokens against the layout when
 * one exists. Finally it bumps themeGeneration so per-cell cached alpha is recomputed. Brand
 * images are sized by the brand.scale token, recoloured so only warm pixels keep their colour, and
 * the wordmark's baseline row is measured from the result.
 */
#include "plugin/ui/editor/QWEditor.h"

#include "plugin/ui/EmbeddedResources.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qw::ui {
namespace {

int roundedScale(float length, float scale)
{
    // At scale 1.25, 42 gives 52.5 and rounds to 52, while 18 gives 22.5 and rounds to 22.
    return (int) std::nearbyint(length * scale); // ties to even
}

juce::Image recolouredAsset(qw::spec::ThemeTokens const& tokens, char const* name, int width, int height)
{
    qw::spec::ThemeAsset asset;
    // A missing asset name leaves a default ThemeAsset, and an image that fails to load is
    // returned empty.
    if (auto const it = tokens.assets.find(name); it != tokens.assets.end())
        asset = it->second;
    auto image = loadThemeAssetImage(asset, width, height);
    if (! image.isValid())
        return {};
    // The image gets its own pixel data before recolouring writes into it.
    image.duplicateIfShared();
    recolourBrandImage(image);
    return image;
}

// The row under the wordmark's letters: for each column the row below its
// lowest inked pixel; the row most columns agree on (the first on ties).
int wordmarkBaselineRow(juce::Image const& image)
{
    // Index y+1 counts columns whose lowest inked pixel is row y, so index 0 stays unused and
    // votes for the bottom row land at index height.
    std::vector<int> votes((size_t) image.getHeight() + 1, 0);
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = image.getHeight() - 1; y >= 0; --y)
        {
            auto const c = data.getPixelColour(x, y);
            // Inked means alpha above 24 and at least one channel below 236, which skips faint and
            // near-white pixels.
            if (c.getAlpha() > 24 && std::min({ c.getRed(), c.getGreen(), c.getBlue() }) < 236)
            {
                ++votes[(size_t) y + 1];
                break;
            }
        }
    // Returns -1 when no column has ink. Columns voting 18, 18 and 17 give 18.
    int best = -1, bestVotes = 0;
    for (int row = 0; row < (int) votes.size(); ++row)
        if (votes[(size_t) row] > bestVotes)
        {
            best = row;
            bestVotes = votes[(size_t) row];
        }
    return best;
}

} // namespace

void recolourBrandImage(juce::Image& image)
{
    if (! image.isValid())
        return;
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto const colour = data.getPixelColour(x, y);
            float const r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
            // Warm means red above 1.35 × green, green above 1.2 × blue, and red above 128. For
            // (200, 120, 80): 200 > 162 and 120 > 96, so it is kept. Every other pixel becomes
            // black with its alpha kept.
            bool const warm = r > 1.35f * g && g > 1.2f * b && r > 128.0f;
            if (! warm)
                data.setPixelColour(x, y, juce::Colours::black.withAlpha(colour.getAlpha()));
        }
}

void QWEditor::installTheme(qw::spec::ThemeDocument document)
{
    document.base = qw::spec::resolveStyle(document.base, "basic");
    auto alterationsCopy = document.alterations;
    theme.baseTokens = qw::spec::resolveStyle(document.base, "basic");

    theme.styleTokens.clear();
    for (auto const& [style, entries] : theme.baseTokens.styles)
        if (style != "basic")
            theme.styleTokens[style] = qw::spec::resolveStyle(document.base, style);

    theme.alterations = std::move(alterationsCopy);
    Theme::sharedTokens() = theme.baseTokens;
    refreshBrandImages();

    std::map<juce::String, std::map<juce::String, qw::spec::ThemeTokens>> styled;
    std::map<juce::String, qw::spec::ThemeTokens> composed;
    // Without a layout both node token maps end up empty, so node lookups elsewhere fall back to
    // the base tokens.
    if (layout != nullptr)
    {
        for (auto const& [style, entries] : document.base.styles)
            if (style != "basic")
                styled[style] = qw::spec::composeTree(document, *layout, {}, style);
        composed = qw::spec::composeTree(document, *layout, {}, "basic");
    }
    theme.styledNodeTokens = std::move(styled);
    theme.nodeTokens = std::move(composed);
    // The new generation makes each cell's cached alpha stale, so refreshControlActivity
    // recomputes it.
    ++themeGeneration;
    dropUnderlays();
    updateOpaqueness();
}

void QWEditor::refreshBrandImages()
{
    auto const& tokens = theme.baseTokens;
    // brand.scale defaults to 1; the mark is scaled from 42×42 and the wordmark from 141×18.
    float scale = 1.0f;
    if (auto const it = tokens.scalars.find("brand.scale"); it != tokens.scalars.end())
        scale = it->second;

    int const side = roundedScale(42.0f, scale);
    brandMark = recolouredAsset(tokens, "brandMark", side, side);
    brandWordmark = recolouredAsset(tokens, "brandWordmark", roundedScale(141.0f, scale), roundedScale(18.0f, scale));
    // -1 stands for no wordmark, matching wordmarkBaselineRow's result when there is no ink.
    wordmarkBaseline = brandWordmark.isValid() ? wordmarkBaselineRow(brandWordmark) : -1;
}

}

/*
 * Lays out and paints the editor window. resized places the header's preset controls, about
 * button, updater chrome, microphone panel and toggle, then either lays out the layout tree or the
 * fixed columns, and finally sets the header cells in a small grid. paint draws the surface
 * through paintSurface, but for views drawn by children (the centre view and live-proportion
 * sliders) it keeps images of the surface under them ("underlays"). A partial repaint there copies
 * the kept image instead of repainting the surface. paintingChildren is true between paint and
 * paintOverChildren, and only then do keptCentreArea and pixelsUnderCentre hand the centre the
 * pixels under it; any resize or whole-window paint drops the kept images.
 */
#include "plugin/ui/editor/QWEditor.h"

#include "plugin/ui/editor/QWEditorGeometry.h"
#include "plugin/ui/StringsStage.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/presets/UserPresetControls.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/StrataCentre.h"
#include "plugin/updater/panel/UpdaterPanel.h"

#include <algorithm>
#include <cmath>

namespace qw::ui {
namespace {

using qw::spec::Slot;

// lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int r(float v)
{
    return (int) std::lround(v);
}

// Each token lookup returns the fallback when the name is absent from that token set.
float scalarIn(qw::spec::ThemeTokens const& tokens, char const* name, float fallback)
{
    auto const it = tokens.scalars.find(name);
    return it != tokens.scalars.end() ? it->second : fallback;
}

juce::Colour colourIn(qw::spec::ThemeTokens const& tokens, char const* name, juce::Colour fallback)
{
    auto const it = tokens.colours.find(name);
    return it != tokens.colours.end() ? it->second : fallback;
}

juce::String stringIn(qw::spec::ThemeTokens const& tokens, char const* name, char const* fallback)
{
    auto const it = tokens.strings.find(name);
    return it != tokens.strings.end() ? it->second : juce::String(fallback);
}

// The bounding box of the pixels with alpha above 8, or the whole image.
juce::Rectangle<int> opaqueBounds(juce::Image const& image)
{
    // Starting left and top at the image size and right and bottom at -1 lets the first qualifying
    // pixel set all four. In a 10 by 10 image whose only such pixel is at (3, 4), the result is
    // {3, 4, 1, 1}.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour(x, y).getAlpha() > 8)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // No qualifying pixel leaves right at -1.
    if (right < 0)
        return image.getBounds();
    return { left, top, right - left + 1, bottom - top + 1 };
}

} // namespace

void QWEditor::resized()
{
    // Kept images belong to the old geometry, so they are dropped before anything moves.
    dropUnderlays();
    auto const L = getLocalBounds();
    auto const F = layoutFrame();
    auto const& header = F.headerArea;
    int const headerRight = header.getRight();
    // A is the room kept at the header's right end; it is wider when there is an about button.
    int const A = aboutButton != nullptr ? 61 : 36;
    auto const& shared = Theme::sharedTokens();
    float const brandScale = scalarIn(shared, "brand.scale", 1.0f);
    float const titleSize = scalarIn(shared, "title.size", 0.0f);
    // The chrome button is at least 39 pixels wide, and takes no room without an updater panel.
    int const chromeWidth = updaterPanel != nullptr ? std::max(updaterPanel->chromeButton.getBestWidthForHeight(18), 39) : 0;

    auto const headerCells = cellsInSlot(Slot::header);
    int const n = (int) headerCells.size();

    if (presetControls != nullptr)
    {
        int const u = updaterPanel != nullptr ? chromeWidth + 3 : 0;
        // Header width less that room, at least 1, capped at 0.7 of the rounded preset.width
        // token. The default 410 gives 410 * 0.7 + 0.5 = 287.5, truncated to 287.
        int const width = std::min(std::max(header.getWidth() - A - u, 1),
                                   (int) ((float) r(scalarIn(shared, "preset.width", 410.0f)) * 0.7f + 0.5f));
        int const mark = clampPositive(r(42.0f * brandScale));
        int const y0 = L.getY() + 18 + (titleSize > 0.0f ? r((float) mark * 0.42f) : mark / 2);
        int limit = header.getBottom();
        // The preset row must end above the header cell grid. With five cells there are 2 columns
        // and 3 rows; for a 60 pixel header q = (60 - 6) / 3 = 18, so limit = bottom - 3 * 21 =
        // bottom - 63.
        if (n > 0)
        {
            int const columns = n <= 3 ? n : 2;
            int const rows = (n + columns - 1) / columns;
            int const q = juce::jlimit(1, 18, (header.getHeight() - 3 * (rows - 1)) / rows);
            limit = header.getBottom() - rows * (q + 3);
        }
        // With a microphone toggle, which sits at y 43, the 27 pixel preset row ends at 40 at
        // most.
        if (microphoneToggle != nullptr)
            limit = std::min(limit, 40);
        int y = y0 + (int) ((float) r(scalarIn(shared, "preset.offset.y", 0.0f)) * 0.7f + 0.5f) - 13;
        // Above the header top, y snaps to it; otherwise y is capped at limit - 27, but never
        // pushed above the header top, so the header top wins when limit is too tight.
        y = y < header.getY() ? header.getY() : std::min(y, std::max(limit - 27, header.getY()));
        presetControls->setBounds(headerRight - A - width, y, width, 27);
    }

    overlayBounds = F.centreArea;

    juce::Rectangle<int> const columnsOfFrame[] = { F.leftArea, F.centreArea, F.rightArea };
    // Label i spans column i, in the order left, centre, right, and is shown only without a layout
    // tree.
    for (size_t i = 0; i < headerLabels.size(); ++i)
    {
        auto const& area = columnsOfFrame[i];
        headerLabels[i].setVisible(layout == nullptr);
        headerLabels[i].setBounds(area.getX(), area.getY() + 4, area.getWidth(), 13);
    }

    if (aboutButton != nullptr)
    {
        // With preset controls, the about button takes their top and height, so the two line up.
        if (presetControls != nullptr)
            aboutButton->setBounds(headerRight - 56, presetControls->getY(), 17, presetControls->getHeight());
        else
            aboutButton->setBounds(headerRight - 56, header.getY() + 14, 17, 27);
    }

    if (updaterPanel != nullptr)
    {
        // The updater panel covers the whole editor and is brought to the front. Its 18 pixel
        // chrome button sits 3 pixels left of the preset controls, centred on their height, or
        // else at the header's right end.
        updaterPanel->setBounds(L);
        updaterPanel->toFront(false);
        if (presetControls != nullptr)
            updaterPanel->chromeBounds = { presetControls->getX() - 3 - chromeWidth,
                                           presetControls->getY() + presetControls->getHeight() / 2 - 9, chromeWidth, 18 };
        else
            updaterPanel->chromeBounds = { headerRight - A - 3 - chromeWidth, header.getY() + 4, chromeWidth, 18 };
        updaterPanel->resized();
    }

    // The microphone panel fills everything below the header.
    if (microphonePanel != nullptr)
        microphonePanel->setBounds(L.getX(), L.getY() + header.getBottom(), L.getWidth(),
                                   clampPositive(L.getHeight() - header.getBottom()));
    if (microphoneToggle != nullptr)
    {
        // 56 px is too narrow for "Microphones" at a legible size: the toggle
        // grows to its text's width, keeping its left edge where the header
        // has room for it.
        int const width = std::max(56, microphoneToggle->getBestWidthForHeight(18));
        microphoneToggle->setBounds(std::min(header.getX() + header.getWidth() / 2, headerRight - width), 43, width, 18);
    }

    if (layout != nullptr)
    {
        layoutFromTree(layoutTreeArea(L, F));
    }
    else
    {
        // In column mode placed is cleared, so paintNodes, which only runs with a layout tree, has
        // no stale nodes left.
        placed.clear();
        if (aloftCentre != nullptr)
            aloftCentre->setBounds(overlayBounds);
        if (strataCentre != nullptr)
            strataCentre->setBounds(overlayBounds);
        layoutColumn(F.leftArea, Slot::leftColumn);
        layoutColumn(F.rightArea, Slot::rightColumn);
    }

    // Header cells fill a right- and bottom-aligned grid with 3 pixel gaps. With four cells there
    // are 2 columns and 2 rows; with block 210, cellW = (210 - 3) / 2 = 103, and cellH = (height -
    // 3) / 2, capped at 18. With more than three cells the grid is always two columns wide.
    if (n > 0)
    {
        int const available = clampPositive(header.getWidth() - A);
        int const columns = n <= 3 ? n : 2;
        int const rows = n <= 3 ? 1 : (n + 1) / 2;
        int const block = std::min(n == 1 ? 133 : 210, available);
        int const cellW = std::max(1, (block - 3 * (columns - 1)) / columns);
        int const cellH = juce::jlimit(1, 18, (header.getHeight() - 3 * (rows - 1)) / rows);
        int const x0 = header.getX() + available - block;
        int const y0 = header.getBottom() - rows * cellH - 3 * (rows - 1);
        for (int j = 0; j < n; ++j)
            headerCells[(size_t) j]->setBounds(x0 + (j % columns) * (cellW + 3), y0 + (j / columns) * (cellH + 3), cellW, cellH);
    }
}

void QWEditor::collectUnderlayAreas()
{
    // The early return leaves no areas, so every repaint then paints the surface in full.
    underlayAreas.clear();
    // The sibling products draw a position marker over the centre from
    // paint() itself; only views drawn by children can keep what lies under them.
    if (microphoneWorkspaceVisible || layoutError.isNotEmpty()
        || (overlaySource != nullptr && spec.overlayKind.isNotEmpty()))
        return;
    auto const bounds = getLocalBounds();
    // Only the first visible centre view counts, the aloft one before the strata one.
    for (juce::Component const* view : { static_cast<juce::Component const*>(aloftCentre.get()),
                                        static_cast<juce::Component const*>(strataCentre.get()) })
        if (view != nullptr && view->isVisible())
        {
            if (auto const area = view->getBounds().getIntersection(bounds); ! area.isEmpty())
                underlayAreas.push_back(area);
            break;
        }
    // Live-proportion sliders count when both the cell and the slider are visible; their area is
    // mapped to editor coordinates and clipped to the window.
    for (auto const* cell : cells)
        if (cell->slider != nullptr && cell->control->liveProportion && cell->isVisible() && cell->slider->isVisible())
            if (auto const area = getLocalArea(cell->slider.get(), cell->slider->getLocalBounds()).getIntersection(bounds);
                ! area.isEmpty())
                underlayAreas.push_back(area);
}

void QWEditor::paint(juce::Graphics& g)
{
    // A paint of the whole window is where a change of the editor's own look
    // shows: what was kept under the views is drawn afresh after it.
    auto const clip = g.getClipBounds();
    // A whole paint is one whose clip covers the editor's bounds.
    bool const whole = clip.contains(getLocalBounds());
    if (whole)
        dropUnderlays();
    collectUnderlayAreas();
    // Set before either return, so the children painted after this call see it; paintOverChildren
    // clears it.
    paintingChildren = true;
    bool const reached = std::any_of(underlayAreas.begin(), underlayAreas.end(),
                                     [&clip](juce::Rectangle<int> const& area) { return clip.intersects(area); });
    // A whole paint, or one touching no kept area, paints the surface normally. After a whole
    // paint the images are rebuilt on demand later.
    if (whole || ! reached)
    {
        paintSurface(g);
        return;
    }

    // Kept images are made at the physical pixel scale, so they stay sharp on scaled displays.
    float const scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Where the centre's panes paint opaque pixels over what is kept (the
    // spectrogram), copying it first would be overwritten at once.
    juce::RectangleList<int> opaque;
    // The centre's opaque areas are in its own coordinates and are moved to the editor's. They are
    // used only at scale 1; at any other scale nothing is excluded.
    if (scale == 1.0f && aloftCentre != nullptr && aloftCentre->isVisible())
    {
        opaque = aloftCentre->opaqueAreas();
        opaque.offsetAll(aloftCentre->getPosition());
    }
    bool covered = false;
    for (auto const& area : underlayAreas)
    {
        if (! clip.intersects(area))
            continue;
        // This may build the image, which paints the surface into it.
        auto const& image = keptUnderlay(area, scale);
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(area);
        for (auto const& solid : opaque)
            g.excludeClipRegion(solid);
        if (scale == 1.0f)
            g.drawImageAt(image, area.getX(), area.getY());
        else
            g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale).translated((float) area.getX(), (float) area.getY()));
        // When one kept area holds the whole clip, the surface needs no painting at all.
        covered = covered || area.contains(clip);
    }
    if (! covered)
    {
        juce::Graphics::ScopedSaveState save(g);
        // Otherwise the surface is painted only outside every kept area.
        for (auto const& area : underlayAreas)
            g.excludeClipRegion(area);
        if (! g.isClipEmpty())
            paintSurface(g);
    }
}

void QWEditor::paintOverChildren(juce::Graphics&)
{
    paintingChildren = false;
}

void QWEditor::dropUnderlays()
{
    underlays.clear();
    // underlayGeneration changes whenever the kept images are dropped or replaced.
    ++underlayGeneration;
}

juce::Rectangle<int> QWEditor::keptCentreArea() const
{
    // Empty outside child painting, or when the centre's area is not among the current kept areas,
    // as when collectUnderlayAreas returned early.
    if (! paintingChildren || aloftCentre == nullptr || ! aloftCentre->isVisible())
        return {};
    auto const area = aloftCentre->getBounds().getIntersection(getLocalBounds());
    if (area.isEmpty() || std::find(underlayAreas.begin(), underlayAreas.end(), area) == underlayAreas.end())
        return {};
    return area;
}

juce::Image QWEditor::pixelsUnderCentre(juce::Rectangle<int> areaInCentre)
{
    auto const area = keptCentreArea();
    // The request is in centre coordinates; it must fit wholly inside the kept area once moved to
    // editor coordinates.
    auto const wanted = areaInCentre + aloftCentre->getPosition();
    if (area.isEmpty() || wanted.isEmpty() || ! area.contains(wanted))
        return {};
    auto const& image = keptUnderlay(area, 1.0f);
    // Only an image converted to RGB, meaning the surface was fully opaque there, is handed out;
    // one with alpha gives an empty image.
    if (image.getFormat() != juce::Image::RGB)
        return {};
    return image.getClippedImage(wanted - area.getPosition());
}

juce::Image const& QWEditor::keptUnderlay(juce::Rectangle<int> area, float scale)
{
    // The cache key is the area together with the scale.
    for (auto const& kept : underlays)
        if (kept.area == area && kept.scale == scale)
            return kept.image;
    // The size is rounded up and is at least 1 pixel each way; the image starts cleared.
    juce::Image image(juce::Image::ARGB, std::max(1, (int) std::ceil((float) area.getWidth() * scale)),
                      std::max(1, (int) std::ceil((float) area.getHeight() * scale)), true);
    {
        juce::Graphics underlay(image);
        // Translating first, then scaling, maps the area's top-left corner to the image origin.
        // With area x 100 and scale 2, editor x 110 lands at image x 20.
        underlay.addTransform(juce::AffineTransform::translation((float) -area.getX(), (float) -area.getY()).scaled(scale));
        paintSurface(underlay);
    }
    // Where the surface is opaque throughout, a copy without alpha is drawn
    // by copying its pixels rather than blending them.
    bool opaque = true;
    {
        juce::Image::BitmapData const pixels(image, juce::Image::BitmapData::readOnly);
        // The scan stops at the first pixel that is not fully opaque.
        for (int y = 0; y < pixels.height && opaque; ++y)
            for (int x = 0; x < pixels.width; ++x)
                if (pixels.getPixelColour(x, y).getAlpha() != 0xff)
                {
                    opaque = false;
                    break;
                }
    }
    // An area that moved or changed scale leaves its old image behind: drop it.
    underlays.erase(std::remove_if(underlays.begin(), underlays.end(),
                                   [this, area](Underlay const& kept) {
                                       return kept.area == area
                                           || std::find(underlayAreas.begin(), underlayAreas.end(), kept.area) == underlayAreas.end();
                                   }),
                    underlays.end());
    ++underlayGeneration;
    underlays.push_back({ area, scale, opaque ? image.convertedToFormat(juce::Image::RGB) : image });
    return underlays.back().image;
}

// The texture counts as opaque only when every pixel is; the scan stops at the first one that is
// not. Without a texture, the base background colour decides.
void QWEditor::updateOpaqueness()
{
    // paintSurface starts with the texture stretched over the whole editor,
    // or the base colour filled over it; whatever follows is drawn over that.
    bool opaque = false;
    if (surfaceTexture.isValid())
    {
        opaque = true;
        juce::Image::BitmapData const pixels(surfaceTexture, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < pixels.height && opaque; ++y)
            for (int x = 0; x < pixels.width && opaque; ++x)
                opaque = pixels.getPixelColour(x, y).isOpaque();
    }
    else
        opaque = colourIn(theme.baseTokens, "bg", juce::Colours::white).isOpaque();
    // An opaque editor lets JUCE skip painting what lies behind it.
    setOpaque(opaque);
}

void QWEditor::paintSurface(juce::Graphics& g)
{
    auto const L = getLocalBounds();
    auto const F = layoutFrame();

    if (surfaceTexture.isValid())
        g.drawImage(surfaceTexture, L.toFloat(), juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll(colourIn(theme.baseTokens, "bg", juce::Colours::white));
    // In fixed layout the panel is inset 8 pixels from each edge.
    if (layout == nullptr)
        theme.drawGalleryPanel(g, juce::Rectangle<int>(L.getX() + 8, L.getY() + 8, clampPositive(L.getWidth() - 16),
                                                       clampPositive(L.getHeight() - 16)).toFloat(),
                               panelTexture);

    paintHeader(g, L);

    if (! microphoneWorkspaceVisible)
    {
        auto const& centre = F.centreArea;
        if (layout == nullptr)
            for (auto const& area : { F.centreArea, F.leftArea, F.rightArea })
                theme.drawGalleryPanel(g, area.toFloat(), panelTexture);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // The product image is drawn only when centreKind is 0. With a layout tree it uses the
        // trimmed image inside productImageBounds, turned when productImageTurned is set;
        // otherwise it is fitted to the centre panel.
        if (productImage.isValid() && spec.centreKind == 0)
        {
            if (layout != nullptr)
            {
                if (productImageBounds.getWidth() > 0 && productImageBounds.getHeight() > 0 && trimmedProductImage.isValid())
                {
                    if (productImageTurned)
                        g.drawImageTransformed(trimmedProductImage, productImageTransform());
                    else
                        g.drawImageWithin(trimmedProductImage, productImageBounds.getX(), productImageBounds.getY(),
                                          productImageBounds.getWidth(), productImageBounds.getHeight(),
                                          juce::RectanglePlacement::centred);
                }
            }
            else
            {
                juce::Graphics::ScopedSaveState save(g);
                // The clip lies 1 pixel inside the image's area on every side.
                g.reduceClipRegion(centre.getX() + 14, centre.getY() + 31, clampPositive(centre.getWidth() - 28),
                                   clampPositive(centre.getHeight() - 45));
                g.drawImageWithin(productImage, centre.getX() + 13, centre.getY() + 30, clampPositive(centre.getWidth() - 26),
                                  clampPositive(centre.getHeight() - 43), juce::RectanglePlacement::centred);
            }
        }

        if (overlaySource != nullptr && spec.overlayKind == "stringPosition")
        {
            float const p = overlaySource->overlayProportion();
            // A negative proportion shows no marker; values above 1 are drawn at the end.
            if (p >= 0.0f)
            {
                juce::Colour const marker(0xffe06c2b);
                if (layout != nullptr)
                {
                    if (! productImageBounds.isEmpty() && trimmedProductImage.isValid() && spec.overlayTo > spec.overlayFrom)
                    {
                        float const W = (float) trimmedProductImage.getWidth(), H = (float) trimmedProductImage.getHeight();
                        // The marker's height is a fraction of the image height between
                        // overlayFrom and overlayTo. With H = 200, from 0.1, to 0.9 and p = 0.5, y
                        // = 200 * 0.5 = 100. Its ends lie at the overlayTop and overlayBottom
                        // fractions of the width and go through the same transform as the image.
                        float const y = H * (spec.overlayFrom + (spec.overlayTo - spec.overlayFrom) * std::min(p, 1.0f));
                        auto const t = productImageTransform();
                        auto a = juce::Point<float>(W * spec.overlayTop, y).transformedBy(t);
                        auto b = juce::Point<float>(W * spec.overlayBottom, y).transformedBy(t);
                        g.setColour(marker.withAlpha(0.85f));
                        g.drawLine({ a, b }, 2.1f);
                        g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(a));
                        g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(b));
                    }
                }
                else
                {
                    // In fixed layout the track is inset 21 pixels on each side and runs 32 pixels
                    // above the centre's bottom, or at its top when the centre is shorter than 32.
                    float const x0 = (float) centre.getX() + 21.0f;
                    float const x1 = x0 + (float) clampPositive(centre.getWidth() - 42);
                    float const y = centre.getHeight() < 32 ? (float) centre.getY()
                                                            : (float) (centre.getY() + clampPositive(centre.getHeight()) - 32);
                    g.setColour(colourIn(theme.baseTokens, "draw", juce::Colours::black).withAlpha(0.35f));
                    g.drawLine(x0, y, x1, y, 1.4f);
                    g.setColour(marker);
                    g.fillEllipse(juce::Rectangle<float>(8.4f, 8.4f).withCentre({ x0 + (x1 - x0) * std::min(p, 1.0f), y }));
                }
            }
        }
    }

    if (layout != nullptr)
        paintNodes(g);
    if (layoutError.isNotEmpty())
        paintLayoutError(g, L);
}

void QWEditor::paintHeader(juce::Graphics& g, juce::Rectangle<int> L)
{
    auto const& shared = Theme::sharedTokens();
    float const s = scalarIn(shared, "brand.scale", 1.0f);
    float const titleSize = scalarIn(shared, "title.size", 0.0f);
    int const X0 = L.getX() + 28, Y0 = L.getY() + 18;
    int const mark = clampPositive(r(42.0f * s));
    // px and py scale design coordinates about the brand origin. With L at x 0 and s = 1.5, px(76)
    // = 28 + r(48 * 1.5) = 100.
    auto px = [&](float p) { return X0 + r((p - (float) X0) * s); };
    auto py = [&](float p) { return Y0 + r((p - (float) Y0) * s); };

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    if (brandMark.isValid())
        g.drawImageWithin(brandMark, X0, Y0, mark, mark, juce::RectanglePlacement::centred);
    juce::Rectangle<int> const wordmarkArea(px(76.0f), py(27.0f), r(141.0f * s), r(18.0f * s));
    if (brandWordmark.isValid())
        g.drawImageWithin(brandWordmark, wordmarkArea.getX(), wordmarkArea.getY(), wordmarkArea.getWidth(),
                          wordmarkArea.getHeight(), juce::RectanglePlacement::centred);
    // The separator is drawn only at a non-negative x.
    if (int const separator = px(221.0f); separator >= 0)
    {
        g.setColour(juce::Colour(0xffb0b0b0));
        g.drawVerticalLine(separator, (float) (L.getY() + 25), (float) (L.getY() + 22 + mark));
    }
    int const titleX = px(231.0f);

    // A header image replaces the text title only when no title size is set; it is cropped to its
    // opaque pixels first.
    if (headerImage.isValid() && titleSize <= 0.0f)
    {
        auto const box = opaqueBounds(headerImage);
        g.drawImage(headerImage.getClippedImage(box),
                    juce::Rectangle<float>((float) titleX, 14.0f, 238.0f, 18.0f), juce::RectanglePlacement::centred);
        return;
    }

    auto const style = Theme::textStyle("title", shared);
    auto text = spec.productName;
    if (style.uppercase)
        text = text.toUpperCase();
    // A title size token is scaled by 0.7; without one the title is as tall as the brand mark.
    float const size = titleSize > 0.0f ? titleSize * 0.7f : (float) mark;
    auto font = Theme::fontFor(style, text, size);
    if (style.bold)
        font = Theme::boldOf(font);
    font.setExtraKerningFactor(style.tracking);
    g.setColour(colourIn(theme.baseTokens, "fg", juce::Colours::black));

    // The title stops 7 pixels before the preset controls or the microphone toggle, whichever lies
    // right of the title start and first limits it.
    int limit = L.getX() + 14 + clampPositive(L.getWidth() - 28);
    for (juce::Component* c : { static_cast<juce::Component*>(presetControls.get()),
                                static_cast<juce::Component*>(microphoneToggle.get()) })
        if (c != nullptr && c->getX() > titleX && c->getX() - 7 < limit)
            limit = c->getX() - 7;

    // The glyphs are moved so the bottom of their box sits on the wordmark's baseline, mapped into
    // the area where the wordmark is drawn.
    if (titleSize > 0.0f && brandWordmark.isValid() && wordmarkBaseline >= 0)
    {
        auto const placement = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                                   .getTransformToFit(brandWordmark.getBounds().toFloat(), wordmarkArea.toFloat());
        float const baseline = juce::Point<float>(0.0f, (float) wordmarkBaseline).transformedBy(placement).y;
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(font, text, (float) titleX, 0.0f);
        auto const box = glyphs.getBoundingBox(0, -1, true);
        glyphs.moveRangeOfGlyphs(0, -1, 0.0f, baseline - box.getBottom());
        glyphs.draw(g);
        return;
    }
    g.setFont(font);
    // One line, at least 42 pixels wide, squeezed down to 0.7 before truncating.
    g.drawFittedText(text, titleX, L.getY() + 18, std::max(42, limit - titleX), mark, juce::Justification::centredLeft, 1, 0.7f);
}

qw::spec::ResolvedSizeTable const& QWEditor::resolvedSizes()
{
    // Built from the layout on first use and reused afterwards.
    if (! sizeTable)
        sizeTable.emplace(*layout);
    return *sizeTable;
}

void QWEditor::paintNodes(juce::Graphics& g)
{
    auto const& document = *layout;
    for (auto const& item : placed)
    {
        // A node draws only inside its bounds; the centre repaints small
        // strips many times a second, and a node outside them costs nothing.
        if (! g.clipRegionIntersects(item.bounds))
            continue;
        auto const& tokens = tokensOfNode(item.node->id);
        auto const rect = item.bounds.toFloat();
        float const radius = 0.7f * scalarIn(tokens, "panel.radius", 6.0f);
        if (tokens.background)
        {
            g.setColour(colourIn(tokens, "fill", juce::Colours::white));
            g.fillRoundedRectangle(rect, radius);
        }
        if (tokens.frame)
        {
            float const lw = 0.7f * scalarIn(tokens, "frame.width", 1.0f);
            // Insetting by half the line width keeps the stroke inside the node's bounds.
            auto const inset = juce::Rectangle<float>(rect.getX() + lw / 2, rect.getY() + lw / 2,
                                                      std::max(0.0f, rect.getWidth() - lw), std::max(0.0f, rect.getHeight() - lw));
            g.setColour(colourIn(tokens, "draw", juce::Colours::black));
            g.drawRoundedRectangle(inset, radius, lw);
        }
        if (document.documentFlag1)
        {
            g.setColour(juce::Colours::red.withAlpha(0.6f));
            g.drawRect(item.bounds, 1);
        }
    }

    struct TitleExtent
    {
        juce::Rectangle<float> title;
        juce::Rectangle<int> owner;
    };
    // Titles of nodes without a label band, with their node's bounds, so titles of nodes inside
    // them start to their right.
    std::vector<TitleExtent> extents;
    auto const baseFg = colourIn(theme.baseTokens, "fg", juce::Colours::black);
    auto const& table = resolvedSizes();

    for (auto const& item : placed)
    {
        auto const& node = *item.node;
        if (node.title.isEmpty())
            continue;
        auto const& tokens = tokensOfNode(node.id);
        auto const resolved = table.of(node);
        auto const style = Theme::textStyle("title", tokens);
        auto const font = Theme::titleFont((float) resolved.fontSize, style);
        bool const none = qw::spec::effectivePlacement(node.labelPlacement) == qw::spec::LabelPlacement::none;

        // A title and its rule stay within the node's title band, but for
        // glyphs taller than a short band and a little overhang at its ends.
        // The centre repaints small areas many times a second: a title that
        // cannot reach the area being repainted is neither placed nor laid
        // out. A title whose node has no label band is always placed, since
        // the titles of nodes inside it make room for it.
        float const ink = font.getHeight();
        auto const reach = [&g, ink](juce::Rectangle<float> area) {
            return g.clipRegionIntersects(area.withHeight(std::max(area.getHeight(), ink)).expanded(ink, 2.0f)
                                              .getSmallestIntegerContainer());
        };
        if (! none && ! reach(item.bounds.toFloat()))
            continue;

        auto colour = colourIn(tokens, "title", colourIn(tokens, "fg", baseFg));
        int const gap = resolved.gap;
        auto band = qw::spec::groupTitleBandFor(document, table, node, item.bounds, tokens.frame).toFloat();
        // The band ends gap pixels before the first child that sits in the title band.
        for (auto const& other : placed)
            if (other.node != item.node && other.node->inTitleBand && node.children.contains(other.node->id))
                band.setRight(std::min(band.getRight(), (float) (other.bounds.getX() - gap)));

        auto text = node.title;
        if (style.uppercase)
            text = text.toUpperCase();

        // This only sees extents recorded by items earlier in placed, so an enclosing node must
        // come before the nodes inside it.
        for (auto const& extent : extents)
            if (extent.owner.contains(item.bounds) && band.intersects(extent.title))
                band.setLeft(extent.title.getRight() + 4.2f);

        bool const visible = reach(band);
        // A node without a label band records its extent even when it is not drawn, so inner
        // titles still make room.
        if (! visible && ! none)
            continue;
        float const textWidth = font.getStringWidthFloat(text);
        if (none)
            extents.push_back({ { band.getX(), band.getY(), textWidth, band.getHeight() }, item.bounds });
        if (! visible)
            continue;

        bool const centred = stringIn(tokens, "title.align", "left") == "centre";
        g.setColour(colour);
        g.setFont(font);
        g.drawFittedText(text, band.toNearestInt(),
                         centred ? juce::Justification::centredTop : juce::Justification::topLeft, 1, 0.7f);

        if (none)
            continue;
        // The text width, capped at the band width, places the rule's gaps.
        float const t = std::min(band.getWidth(), textWidth);
        float const lw = 0.7f * scalarIn(tokens, "frame.width", 1.0f);
        auto const rule = stringIn(tokens, "title.rule", "none");
        g.setColour(colour.withAlpha(0.35f));
        auto bar = [&](float from, float to, float y) {
            if (to - from > 0.0f && lw > 0.0f)
                g.fillRect(juce::Rectangle<float>(from, y, to - from, lw));
        };
        // An underline runs along the band's bottom. An inline rule runs through the middle, with
        // a 4.2 pixel gap on each side of the text when centred, or after the text only when
        // left-aligned.
        if (rule == "underline")
            bar(band.getX(), band.getRight(), band.getBottom() - lw);
        else if (rule == "inline")
        {
            float const y = band.getCentreY() - lw / 2;
            if (centred)
            {
                float const textLeft = band.getCentreX() - t / 2;
                bar(band.getX(), textLeft - 4.2f, y);
                bar(textLeft + t + 4.2f, band.getRight(), y);
            }
            else
                bar(band.getX() + t + 4.2f, band.getRight(), y);
        }
    }
}

void QWEditor::paintLayoutError(juce::Graphics& g, juce::Rectangle<int> L)
{
    // The window is dimmed first, then a box with a heading and the wrapped error text is drawn
    // across its top.
    g.setColour(juce::Colours::black.withAlpha(0.18f));
    g.fillRect(L);
    juce::Rectangle<float> const box((float) L.getX() + 11, (float) L.getY() + 11, (float) clampPositive(L.getWidth() - 22), 67.0f);
    g.setColour(juce::Colour(0xff2a1416));
    g.fillRoundedRectangle(box, 4.0f);
    g.setColour(juce::Colour(0xffe4736b));
    g.drawRoundedRectangle(box, 4.0f, 1.0f);
    g.setFont(Theme::boldOf(Theme::sansOptions(9.1f)));
    g.drawText("Layout error", L.getX() + 21, L.getY() + 18, clampPositive(L.getWidth() - 42), 13, juce::Justification::topLeft);
    g.setColour(juce::Colours::white);
    g.setFont(Theme::sansOptions(9.1f));
    g.drawMultiLineText(layoutError, L.getX() + 21, L.getY() + 39, clampPositive(L.getWidth() - 42));
}

juce::AffineTransform QWEditor::productImageTransform() const
{
    auto const R = productImageBounds.toFloat();
    auto const B = trimmedProductImage.getBounds().toFloat();
    juce::RectanglePlacement const centred(juce::RectanglePlacement::centred);
    if (! productImageTurned)
        return centred.getTransformToFit(B, R);
    // For a turned image the fit target has R's width and height swapped and is centred on the
    // origin. The result is rotated a quarter turn anticlockwise, then moved to R's centre, so a
    // 100 by 40 R takes an image fitted to 40 by 100.
    juce::Rectangle<float> const box(-R.getHeight() / 2, -R.getWidth() / 2, R.getHeight(), R.getWidth());
    return centred.getTransformToFit(B, box)
        .rotated(-juce::MathConstants<float>::halfPi)
        .translated(R.getX() + R.getWidth() / 2, R.getY() + R.getHeight() / 2);
}

}

/*
 * Finds resources compiled into the binary by name and turns them into images, text or registered
 * font families. Every loader goes through namedResource, which returns a count of 0 whenever it
 * finds no data, so callers only need to test the pointer and the count. loadThemeAssetImage uses
 * an asset's SVG when there is one and falls back to its PNG. registerEmbeddedTypefaces passes
 * each font's bytes to Theme and then sets the default sans family.
 */
#include "plugin/ui/EmbeddedResources.h"

#include "plugin/ui/Theme.h"

#include <BinaryData.h>

namespace qw::ui
{

const char* namedResource(const juce::String& name, int& size)
{
    size = 0;
    const auto* data = BinaryData::getNamedResource(name.toRawUTF8(), size);
    // The count is cleared before the lookup and again after a miss, so a null result always comes
    // with a count of 0.
    if (data == nullptr)
        size = 0;
    return data;
}

juce::Image loadNamedImage(const juce::String& name)
{
    if (name.isEmpty())
        return {};
    int size = 0;
    const auto* data = namedResource(name, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageFileFormat::loadFrom(data, (size_t) size);
}

juce::String loadNamedText(const juce::String& name)
{
    int size = 0;
    const auto* data = namedResource(name, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::String::fromUTF8(data, size);
}

juce::Image loadThemeAssetImage(const qw::spec::ThemeAsset& asset, int width, int height)
{
    std::unique_ptr<juce::Drawable> drawing;
    if (asset.svg.isNotEmpty())
        if (auto xml = juce::parseXML(loadNamedText(asset.svg)))
            drawing = juce::Drawable::createFromSVG(*xml);

    // There is no drawing when the asset names no SVG, its text is missing or it fails to parse.
    // Each of these cases falls back to the PNG, which gives an empty image if it is absent too.
    if (drawing == nullptr)
        return loadNamedImage(asset.png);

    // An SVG document's own area is its view box, not the bounds of what it draws.
    auto own = drawing->getDrawableBounds();
    if (auto* composite = dynamic_cast<juce::DrawableComposite*>(drawing.get()); composite != nullptr && ! composite->getContentArea().isEmpty())
        own = composite->getContentArea();
    // A dimension of 0 or less takes the drawing's own size, rounded and at least 1. For example,
    // a view box 23.6 wide, asked for at width 0, gives a 24-pixel-wide image.
    const int w = width > 0 ? width : std::max(1, juce::roundToInt(own.getWidth()));
    const int h = height > 0 ? height : std::max(1, juce::roundToInt(own.getHeight()));
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    const auto fit = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                         .getTransformToFit(own, { 0.0f, 0.0f, (float) w, (float) h });
    drawing->draw(g, 1.0f, fit);
    return image;
}

void registerEmbeddedTypefaces()
{
    struct Face
    {
        const char* family;
        const char* resource;
        Theme::FaceCoverage coverage;
    };
    const Face faces[] = {
        { "dseg7", "DSEG7ClassicRegular_ttf", Theme::FaceCoverage::numerals },
        { "worksans", "WorkSansRegular_ttf", Theme::FaceCoverage::full },
        { "barlow", "BarlowCondensedBold_ttf", Theme::FaceCoverage::full },
        { "plexmono", "IBMPlexMonoRegular_ttf", Theme::FaceCoverage::full },
        { "dejavumono", "DejaVuSansMono_ttf", Theme::FaceCoverage::full },
    };
    for (const auto& face : faces)
    {
        int size = 0;
        const auto* data = namedResource(face.resource, size);
        // A font resource that cannot be found is still passed on, as null with a size of 0.
        Theme::registerTypeface(face.family, data, size, face.coverage);
    }
    int size = 0;
    const auto* bold = namedResource("WorkSansBold_ttf", size);
    Theme::registerBoldTypeface("worksans", bold, size);
    Theme::defaultSansFamily() = "worksans";
}

} // namespace qw::ui

/*
 * Checks the embedded-resource layer. The generated BinaryData tables must list sixteen entries in
 * a fixed order, with matching original filenames. The namedResource, loadNamedImage and
 * loadNamedText helpers built over them must return data for every listed name and an empty result
 * for unknown ones. Image cases pin each bitmap's pixel size and alpha. Theme assets use the SVG
 * when it parses, drawn into the requested box, and otherwise fall back to the bitmap at its own
 * size.
 */
#include "plugin/ui/EmbeddedResources.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace {

using namespace qw::ui;

TEST(EmbeddedResources, NamesAndOrder)
{
    // Each pair is a resource name as BinaryData exposes it, then the file it was embedded from.
    // Entry i must match slot i of both generated arrays, so adding or reordering assets breaks
    // this table.
    const std::pair<const char*, const char*> expected[] = {
        { "quarrow_works_mark_png", "quarrow_works_mark.png" },
        { "quarrow_works_mark_svg", "quarrow_works_mark.svg" },
        { "quarrow_works_wordmark_png", "quarrow_works_wordmark.png" },
        { "quarrow_works_wordmark_svg", "quarrow_works_wordmark.svg" },
        { "slider_recessed_track_png", "slider_recessed_track.png" },
        { "DSEG7ClassicRegular_ttf", "DSEG7Classic-Regular.ttf" },
        { "WorkSansRegular_ttf", "WorkSans-Regular.ttf" },
        { "BarlowCondensedBold_ttf", "BarlowCondensed-Bold.ttf" },
        { "button_resin_soft_square_png", "button_resin_soft_square.png" },
        { "knob_base_png", "knob_base.png" },
        { "knob_dial_png", "knob_dial.png" },
        { "IBMPlexMonoRegular_ttf", "IBMPlexMono-Regular.ttf" },
        { "qw_aloft_png", "qw_aloft.png" },
        { "central_qw_aloft_png", "central_qw_aloft.png" },
        { "WorkSansBold_ttf", "WorkSans-Bold.ttf" },
        { "DejaVuSansMono_ttf", "DejaVuSansMono.ttf" },
    };
    // ASSERT rather than EXPECT: the loop below indexes the generated arrays up to 16, so a
    // shorter list must stop the test before reading past them.
    ASSERT_EQ(BinaryData::namedResourceListSize, 16);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_STREQ(BinaryData::namedResourceList[i], expected[i].first);
        EXPECT_STREQ(BinaryData::originalFilenames[i], expected[i].second);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(expected[i].first), expected[i].second);
        int size = 0;
        EXPECT_NE(namedResource(expected[i].first, size), nullptr);
        EXPECT_GT(size, 0);
    }
    // Starts at a nonzero value so the next check shows that a failed lookup resets the
    // out-parameter to zero rather than leaving it untouched.
    int size = 42;
    EXPECT_EQ(namedResource("knob_overlay_png", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(namedResource("KNOB_BASE_PNG", size), nullptr); // names compare exactly
}

TEST(EmbeddedResources, ImagesHaveTheirSizes)
{
    struct Case { const char* name; int width; int height; bool alpha; };
    const Case cases[] = {
        { "quarrow_works_mark_png", 405, 390, true },
        { "quarrow_works_wordmark_png", 765, 95, true },
        { "slider_recessed_track_png", 1024, 64, false },
        { "button_resin_soft_square_png", 256, 128, false },
        { "knob_base_png", 320, 320, true },
        { "knob_dial_png", 320, 320, true },
        { "qw_aloft_png", 1280, 720, true },
        { "central_qw_aloft_png", 1254, 1254, false },
    };
    for (const auto& c : cases)
    {
        const auto image = loadNamedImage(c.name);
        ASSERT_TRUE(image.isValid()) << c.name;
        EXPECT_EQ(image.getWidth(), c.width) << c.name;
        EXPECT_EQ(image.getHeight(), c.height) << c.name;
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha) << c.name;
    }
    // A font resource exists but does not decode as an image, so it must fail like an unknown
    // name; the empty name must fail too.
    for (const char* missing : { "knob_overlay_png", "buttonBase", "", "WorkSansRegular_ttf" })
        EXPECT_FALSE(loadNamedImage(missing).isValid()) << missing;
}

TEST(EmbeddedResources, Text)
{
    EXPECT_TRUE(loadNamedText("no_such_resource").isEmpty());
    const auto svg = loadNamedText("quarrow_works_mark_svg");
    EXPECT_TRUE(svg.startsWith("<svg"));
    EXPECT_TRUE(svg.contains("viewBox=\"0 0 405 390\""));
    EXPECT_TRUE(loadNamedText("quarrow_works_wordmark_svg").contains("viewBox=\"0 0 765 95\""));
}

// Returns true when every pixel of row y has zero alpha; an image of width zero counts as
// transparent.
bool rowIsTransparent(const juce::Image& image, int y)
{
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt(x, y).getAlpha() != 0)
            return false;
    return true;
}

TEST(EmbeddedResources, ThemeAssetImages)
{
    const qw::spec::ThemeAsset mark { "quarrow_works_mark_png", "quarrow_works_mark_svg" };
    const auto small = loadThemeAssetImage(mark, 42, 42);
    ASSERT_TRUE(small.isValid());
    EXPECT_EQ(small.getWidth(), 42);
    EXPECT_EQ(small.getHeight(), 42);
    // 405 x 390 scaled to 42 wide is about 40.4 high: transparent rows above and below.
    EXPECT_TRUE(rowIsTransparent(small, 0));
    EXPECT_TRUE(rowIsTransparent(small, 41));
    EXPECT_FALSE(rowIsTransparent(small, 21));

    // A zero target size keeps the SVG's own extent, the same 405 x 390 as the viewBox checked in
    // the Text test.
    const auto own = loadThemeAssetImage(mark, 0, 0);
    EXPECT_EQ(own.getWidth(), 405);
    EXPECT_EQ(own.getHeight(), 390);

    // With an empty SVG name the bitmap comes back at its own 320 x 320, ignoring the requested 42
    // x 42.
    const auto png = loadThemeAssetImage({ "knob_base_png", "" }, 42, 42);
    EXPECT_EQ(png.getWidth(), 320);
    const auto missingSvg = loadThemeAssetImage({ "knob_dial_png", "no_such_svg" }, 10, 10);
    EXPECT_EQ(missingSvg.getWidth(), 320);
    // A resource that is no XML also falls back to the bitmap.
    const auto notXml = loadThemeAssetImage({ "knob_base_png", "knob_dial_png" }, 10, 10);
    EXPECT_EQ(notXml.getWidth(), 320);
    // A default ThemeAsset names neither form, so there is no image at all.
    EXPECT_FALSE(loadThemeAssetImage({}, 10, 10).isValid());
}

} // namespace

/*
 * Tests the glow, soft-edge, strip and readout pieces of the strata pane. Several tests change the
 * shared theme's "strata.glow" scalar through GlowStrength, which puts the previous value back
 * when it goes out of scope, so one test's strength never reaches the next. The glow tests check
 * the image size, whether the image is reused, and the fixed-point glow factor. They check
 * StrataPane::boxPass pixel for pixel against referencePass, a plain seven-tap box written out in
 * full. The last two tests drive StrataStrip and StrataReadout through their refresh calls, then
 * render them to count marked pixels.
 */
#include "support/SiblingFixture.h"

#include "plugin/ui/Theme.h"
#include "plugin/ui/sibling/StrataPane.h"
#include "plugin/ui/sibling/StrataReadout.h"
#include "plugin/ui/sibling/StrataStrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using qw::ui::StrataPane;

// Sets the theme's glow strength for one test and puts the old value back.
class GlowStrength
{
public:
    // An empty value erases the key, which gives the default strength: the "default strength" case
    // below still glows.
    explicit GlowStrength(std::optional<float> value)
    {
        auto& scalars = qw::ui::Theme::sharedTokens().scalars;
        if (auto const it = scalars.find("strata.glow"); it != scalars.end())
            saved = it->second;
        if (value)
            scalars["strata.glow"] = *value;
        else
            scalars.erase("strata.glow");
    }
    // Erasing when nothing was saved returns the key to absent, not to some default value.
    ~GlowStrength()
    {
        auto& scalars = qw::ui::Theme::sharedTokens().scalars;
        if (saved)
            scalars["strata.glow"] = *saved;
        else
            scalars.erase("strata.glow");
    }

private:
    // Stays empty when the key was absent at construction.
    std::optional<float> saved;
};

class Panes : public qw::test::SiblingFixture
{
};

// The box pass written the plain way: every output pixel sums its own window.
juce::Image referencePass(juce::Image const& in, bool rows, std::int64_t factor)
{
    // The copy gives the output the same size and format; every pixel is then overwritten below.
    auto out = in.createCopy();
    int const w = in.getWidth(), h = in.getHeight();
    // BitmapData needs a non-const image, hence the const_cast; the data is only read.
    juce::Image::BitmapData const src(const_cast<juce::Image&>(in), juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst(out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
            {
                std::int64_t sum = 0;
                // Seven taps from -3 to 3. Taps outside the image add nothing instead of repeating
                // the edge, so border pixels sum fewer values.
                for (int d = -3; d <= 3; ++d)
                {
                    int const xx = rows ? x + d : x, yy = rows ? y : y + d;
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h)
                        sum += src.getPixelPointer(xx, yy)[c];
                }
                // The factor is a multiplier in units of 1/65536, and the result is capped at 255.
                // With factor 9362 and a single 255 in the window: 255 × 9362 = 2387310, and >> 16
                // gives 36.
                dst.getPixelPointer(x, y)[c] = (std::uint8_t) std::min<std::int64_t>(255, (sum * factor) >> 16);
            }
    return out;
}

// The expected sizes fit (width + 48) / 4 rounded up: (798 + 48) / 4 = 211.5 gives 212, (180 + 48)
// / 4 = 57, and (400 + 48) / 4 = 112. The area's origin does not count, only its size.
TEST_F(Panes, GlowImageIsAQuarterOfTheAreaWithItsMarginAndIsReusedWhileTheSizeHolds)
{
    GlowStrength strength(0.8f);
    StrataPane pane;
    ASSERT_TRUE(pane.beginGlow({ 24, 10, 798, 180 }));
    EXPECT_EQ(pane.glowImage().getWidth(), 212);
    EXPECT_EQ(pane.glowImage().getHeight(), 57);
    // The pixel data address is kept so the next call can show that the image was not reallocated.
    auto const* pixels = juce::Image::BitmapData(const_cast<juce::Image&>(pane.glowImage()), juce::Image::BitmapData::readOnly).data;
    ASSERT_TRUE(pane.beginGlow({ 0, 0, 798, 180 }));
    EXPECT_EQ(juce::Image::BitmapData(const_cast<juce::Image&>(pane.glowImage()), juce::Image::BitmapData::readOnly).data, pixels)
        << "the same size keeps the image";
    // A new width has to give a new image.
    ASSERT_TRUE(pane.beginGlow({ 0, 0, 400, 180 }));
    EXPECT_EQ(pane.glowImage().getWidth(), 112);
}

TEST_F(Panes, OneOpaquePixelBlursLikeThePlainBox)
{
    // Opaque white sets all four channels to 255, so one pixel at the centre blurs the same way in
    // every channel.
    juce::Image image(juce::Image::ARGB, 21, 21, true, juce::SoftwareImageType());
    image.setPixelAt(10, 10, juce::Colours::white);
    std::vector<std::uint8_t> scratch;

    auto reference = referencePass(image, true, 9362);
    // The pass works in place and uses scratch as its buffer; the same vector is reused by every
    // later call.
    StrataPane::boxPass(image, scratch, true, 9362);
    EXPECT_EQ(qw::test::largestDifference(image, reference), 0);
    for (int x = 0; x < 21; ++x)
        EXPECT_EQ(image.getPixelAt(x, 10).getAlpha(), std::abs(x - 10) <= 3 ? 36 : 0) << x;

    reference = referencePass(image, false, 9362);
    StrataPane::boxPass(image, scratch, false, 9362);
    EXPECT_EQ(qw::test::largestDifference(image, reference), 0);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), std::abs(x - 10) <= 3 && std::abs(y - 10) <= 3 ? 5 : 0) << x << "," << y;

    // Further passes start from an already spread image, so whole windows overlap and also reach
    // the edges.
    for (bool rows : { true, false })
    {
        reference = referencePass(image, rows, 9362);
        StrataPane::boxPass(image, scratch, rows, 9362);
        EXPECT_EQ(qw::test::largestDifference(image, reference), 0);
    }
}

// A sum of up to 7 × 255 = 1785 times a factor near 16.7 million goes past 32 bits, so the product
// needs 64. At the capped strength of 1785 the factor is 255 × 65536, so one full tap alone
// already gives 255.
TEST_F(Panes, GlowFactorIsTakenInSixtyFourBitsAndCapped)
{
    struct Case
    {
        float strength;
        std::int64_t factor;
    };
    Case const cases[] = {
        { 0.8f, (std::int64_t) (0.8 * 65536.0 / 7.0 + 0.5) },
        { 200.0f, (std::int64_t) (200.0 * 65536.0 / 7.0 + 0.5) },
        { 1785.0f, (std::int64_t) (1785.0 * 65536.0 / 7.0 + 0.5) },
        { 1e30f, (std::int64_t) (1785.0 * 65536.0 / 7.0 + 0.5) },
        { 0.0f, 0 },
        { -1.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(StrataPane::glowFactor(c.strength), c.factor) << c.strength;

    // A saturating column pass at 200 and at 1e30 against the 64-bit plain box.
    for (float strength : { 200.0f, 1e30f })
    {
        juce::Image image(juce::Image::ARGB, 9, 9, true, juce::SoftwareImageType());
        image.setPixelAt(4, 4, juce::Colours::white);
        image.setPixelAt(4, 5, juce::Colour(0x40404040));
        std::vector<std::uint8_t> scratch;
        auto const reference = referencePass(image, false, StrataPane::glowFactor(strength));
        StrataPane::boxPass(image, scratch, false, StrataPane::glowFactor(strength));
        EXPECT_EQ(qw::test::largestDifference(image, reference), 0) << strength;
        // The window of row 1 covers rows -2 to 4, which takes in the white pixel at row 4 but not
        // the faint one at row 5; the scaled sum still clips to 255.
        EXPECT_EQ(image.getPixelAt(4, 1).getAlpha(), 255) << strength;
    }
}

TEST_F(Panes, NoGlowWithoutAreaOrStrength)
{
    struct Case
    {
        char const* name;
        std::optional<float> strength;
        juce::Rectangle<int> area;
        bool glows;
    };
    Case const cases[] = {
        { "default strength", std::nullopt, { 0, 0, 10, 10 }, true },
        { "zero width", 0.8f, { 0, 0, 0, 10 }, false },
        { "zero height", 0.8f, { 0, 0, 10, 0 }, false },
        { "strength 0", 0.0f, { 0, 0, 10, 10 }, false },
        { "negative strength", -2.0f, { 0, 0, 10, 10 }, false },
        { "NaN strength", std::numeric_limits<float>::quiet_NaN(), { 0, 0, 10, 10 }, false },
        { "infinite strength", std::numeric_limits<float>::infinity(), { 0, 0, 10, 10 }, false },
    };
    for (auto const& c : cases)
    {
        // Scoped to the loop body, so each case restores the theme before the next one.
        GlowStrength strength(c.strength);
        StrataPane pane;
        EXPECT_EQ(pane.beginGlow(c.area), c.glows) << c.name;
    }
}

TEST_F(Panes, SoftEdgesAreThreeFainterCopies)
{
    StrataPane pane;
    // Only the outermost pass (widest and faintest) and the innermost pass are pinned down.
    auto const passes = pane.softEdge();
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_FLOAT_EQ(passes[0].scale, 1.10f);
    EXPECT_FLOAT_EQ(passes[0].opacity, 0.22f);
    EXPECT_FLOAT_EQ(passes[2].scale, 1.0f);
    EXPECT_FLOAT_EQ(passes[2].opacity, 0.48f);
}

TEST_F(Panes, StripDrawsOneEventLinePerSampleThatCarriesOne)
{
    int tick = 0;
    // Each refresh calls this source once; only the 591st call, where tick is 590, carries an
    // event.
    qw::ui::StrataStrip strip("input", [&] {
        qw::ui::StrataStrip::Sample s;
        s.event = tick == 590;
        ++tick;
        return s;
    });
    // Only event lines get a visible colour, so any marked pixel on row 10 belongs to an event
    // line.
    strip.palette.event = juce::Colours::black;
    strip.palette.grid = juce::Colours::transparentBlack;
    strip.palette.axisLabel = juce::Colours::transparentBlack;
    strip.background = juce::Colours::transparentWhite;
    strip.setSize(603, 60);
    for (int i = 0; i < 600; ++i)
        strip.refresh();
    // After 600 refreshes the write index is back at 0, which matches the 600 columns the comment
    // below assumes.
    EXPECT_EQ(strip.writeIndex, 0);
    auto const image = qw::test::render(strip);
    // Sample 590 sits at column 590 of 600, x = 2 + 590 × 599 / 599.
    int marked = 0;
    for (int x = 0; x < 603; ++x)
        marked += qw::test::isMarked(image, x, 10) ? 1 : 0;
    // Between one and three columns allows for anti-aliasing across neighbouring pixels.
    EXPECT_GE(marked, 1);
    EXPECT_LE(marked, 3);
    EXPECT_TRUE(qw::test::isMarked(image, 592, 10));
}

TEST_F(Panes, ReadoutRepaintsEverySixthTickAndDrawsNothingWithoutLines)
{
    qw::ui::StrataReadout readout([] { return qw::ui::StrataReadout::Lines {}; });
    readout.setSize(200, 40);
    for (int i = 0; i < 5; ++i)
        readout.refresh();
    // The counter goes up on each refresh and resets on the sixth.
    EXPECT_EQ(readout.tickCounter, 5);
    readout.refresh();
    EXPECT_EQ(readout.tickCounter, 0);
    auto const image = qw::test::render(readout);
    // An empty Lines list leaves every pixel unmarked.
    EXPECT_FALSE(qw::test::anyMarked(image, image.getBounds()));
}

}

// Labels on their plates drawn from their kept pictures against the plate
// and glyphs drawn as they are.
#include "plugin/ui/Theme.h"
#include "plugin/ui/centre/AxisText.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qw::ui::AxisText;
using qw::ui::PlatePicture;

// What lies under a label: stripes a pixel apart in two greys and a colour,
// so that a pixel blended twice or once too often shows.
juce::Image field()
{
    juce::Image image(juce::Image::RGB, 120, 40, true, juce::SoftwareImageType());
    juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    juce::Colour const shades[] = { juce::Colour(0xff1b2030), juce::Colour(0xff8a96a8), juce::Colour(0xffd06040) };
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
            bits.setPixelColour(x, y, shades[(x + 2 * y) % 3]);
    return image;
}

int pixelsApart(juce::Image const& a, juce::Image const& b)
{
    int apart = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            apart += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return apart;
}

// Each label on several paints, under clips that cut it or leave it out and
// with the context's origin moved by whole pixels as a parent's is: within
// the clip the kept picture draws exactly what the plate and glyphs draw
// unclipped, and nothing outside it, and it is used for every one of these
// labels once it has been drawn. (The renderer's own glyphs cut by a clip
// can differ by a level in the clip's edge pixels.)
TEST(AxisText, KeptPictureDrawsWhatThePlateAndGlyphsDraw)
{
    struct Case
    {
        char const* text;
        juce::Rectangle<float> box;
        juce::Justification justification;
    };
    auto const font = qw::ui::scaledAxisFont();
    float const fh = font.getHeight();
    Case const cases[] {
        { "-12 dB", { 60.37f, 8.61f, 39.2f, fh + 1.4f }, juce::Justification::centredRight },
        { "-6 dB", { 61.0f, 20.0f, 39.2f, fh + 1.4f }, juce::Justification::centredRight },
        { "-10 s", { 10.5f, 23.25f, 44.8f, 9.3f }, juce::Justification::centred },
        { "0 s", { 3.13f, 4.9f, 44.8f, 9.3f }, juce::Justification::centred },
        { "-4.5 s", { 40.71f, 17.44f, 30.0f, 9.0f }, juce::Justification::centredLeft },
    };
    juce::Colour const ink(0xd09aa4b8), plate = qw::ui::Theme::galleryBackground();
    std::vector<juce::Rectangle<int>> const clips { { 0, 0, 120, 40 }, { 0, 0, 78, 40 }, { 0, 14, 120, 7 }, { 101, 0, 19, 40 } };
    int split = 0;
    for (auto const& c : cases)
        for (auto const origin : { juce::Point<int>(), juce::Point<int>(7, -3) })
        {
            SCOPED_TRACE(testing::Message() << c.text << " at " << c.box.toString() << ", origin " << origin.toString());
            AxisText const text(c.text, c.box, c.justification, font);
            auto direct = field();
            {
                juce::Graphics g(direct);
                g.setOrigin(origin);
                text.drawDirect(g, ink, plate);
            }
            EXPECT_GT(pixelsApart(direct, field()), 30) << "the label shows";
            for (int paint = 0; paint < 3; ++paint)
                for (auto const& clip : clips)
                {
                    auto kept = field(), expected = field();
                    {
                        juce::Graphics g(expected);
                        g.reduceClipRegion(clip);
                        g.drawImageAt(direct, 0, 0);
                    }
                    {
                        juce::Graphics g(kept);
                        g.reduceClipRegion(clip);
                        g.setOrigin(origin);
                        text.draw(g, ink, plate);
                    }
                    EXPECT_EQ(pixelsApart(expected, kept), 0) << "paint " << paint << ", clip " << clip.toString();
                }
            EXPECT_TRUE(text.picture.kept()) << "drawn from its picture";
            split += text.picture.split() ? 1 : 0;
        }
    // Text justified against its plate's edge lies on the edge's pixels.
    EXPECT_GT(split, 0) << "some glyphs lie on the plate's edge";
    EXPECT_LT(split, 10) << "others do not";
}

// A plate changes its colour, and a label is laid out anew between draws:
// each draw shows what is asked for, not the picture of before.
TEST(AxisText, PictureFollowsColoursAndLayout)
{
    auto const font = qw::ui::scaledAxisFont();
    juce::Rectangle<float> const plateBox { 20.3f, 10.6f, 40.0f, font.getHeight() };
    // One picture a corner: square, as the threshold's label, and rounded.
    PlatePicture pictures[2];
    juce::GlyphArrangement glyphs;
    auto const layOut = [&](juce::String const& label) {
        glyphs.clear();
        glyphs.addCurtailedLineOfText(font, label, 0.0f, 0.0f, plateBox.getWidth(), false);
        glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), plateBox.getX(), plateBox.getY(), plateBox.getWidth(),
                             plateBox.getHeight(), juce::Justification::centred);
        for (auto& picture : pictures)
            picture.forget();
    };
    struct Step
    {
        char const* label; // null: the layout of before
        juce::Colour ink, plate;
    };
    Step const steps[] {
        { "-20.0 dB", juce::Colours::white, juce::Colour(0xff1b2030) },
        { nullptr, juce::Colours::white, juce::Colour(0xff1b2030) },
        { nullptr, juce::Colours::white, juce::Colour(0xff1b2030) },
        { nullptr, juce::Colours::orange, juce::Colour(0xff1b2030) },
        { nullptr, juce::Colours::orange, juce::Colour(0xff1b2030) },
        { nullptr, juce::Colours::orange, juce::Colour(0xff303a50) },
        { nullptr, juce::Colours::orange, juce::Colour(0xff303a50) },
        { "Off", juce::Colours::orange, juce::Colour(0xff303a50) },
        { nullptr, juce::Colours::orange, juce::Colour(0xff303a50) },
        // A plate that is not opaque is drawn as it is.
        { nullptr, juce::Colours::orange, juce::Colour(0x80303a50) },
        { nullptr, juce::Colours::orange, juce::Colour(0x80303a50) },
    };
    for (auto const& step : steps)
    {
        if (step.label != nullptr)
            layOut(step.label);
        for (int const rounded : { 0, 1 })
        {
            float const corner = rounded == 1 ? 2.1f : 0.0f;
            SCOPED_TRACE(testing::Message() << (step.label != nullptr ? step.label : "(same)") << ", corner " << corner
                                            << ", ink " << step.ink.toString() << ", plate " << step.plate.toString());
            auto direct = field(), kept = field();
            {
                juce::Graphics g(direct);
                PlatePicture::drawDirect(g, plateBox, corner, glyphs, step.ink, step.plate);
            }
            {
                juce::Graphics g(kept);
                pictures[rounded].draw(g, plateBox, corner, glyphs, step.ink, step.plate);
            }
            EXPECT_EQ(pixelsApart(direct, kept), 0);
        }
    }
}

}

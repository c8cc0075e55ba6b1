#include "plugin/ui/StringsStage.h"

#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qw::ui::strings;

struct Source : StageSource
{
    StageState stageState() override { return {}; }
    const char* stageImageName() override { return ""; }
    StageGeometry stageGeometry() override { return {}; }
    std::array<const char*, 4> stringNames() override { return { "G", "D", "A", "E" }; }
};

// A stage 400 × 600 whose strings run from the bridge at y 500 up to y 0;
// 0.5 units a millimetre on a 330 mm string (165 units).
StageGeometry geometry()
{
    StageGeometry g;
    g.width = 400.0f;
    g.height = 600.0f;
    g.bridgeY = 500.0f;
    g.unitsPerMm = 0.5f;
    g.stringLengthMm = 330.0f;
    g.referenceY1 = 500.0f;
    g.referenceY2 = 0.0f;
    float const x1[4] = { 170, 190, 210, 230 };
    float const x2[4] = { 185, 195, 205, 215 };
    for (int i = 0; i < 4; ++i)
    {
        g.stringX1[i] = x1[i];
        g.stringX2[i] = x2[i];
    }
    g.scaleX = 330.0f;
    g.bowLimitY = 380.0f;
    g.showMillimetres = true;
    return g;
}

StageState playing(int string, int note, int open, float beta)
{
    StageState s;
    s.stringIndex = string;
    s.note = note;
    s.openNote = open;
    s.beta = beta;
    return s;
}

TEST(StringsStage, NoteNames)
{
    EXPECT_EQ(noteName(60), "C4");
    EXPECT_EQ(noteName(61), "C#4");
    EXPECT_EQ(noteName(69), "A4");
    EXPECT_EQ(noteName(0), "C-1");
    EXPECT_EQ(noteName(127), "G9");
}

TEST(StringsStage, BowPointAndLabels)
{
    Source source;
    struct Case
    {
        char const* name;
        StageState state;
        float x, y;
        char const* label;
        char const* region;
        char const* line;
    };
    // Seven semitones up: f = 2^(-7/12) = 0.66742, d = 0.66742 × 165 × 0.1 = 11.012
    // units = 22.02 mm; y = 500 − 11.012 on string 1 (x 190 + 5·11.012/500).
    Case const cases[] = {
        { "seven semitones", playing(1, 62, 55, 0.1f), 190.11012f, 488.98776f, "β 0.100  ·  22 mm", "ordinario", "D · D4" },
        { "below the open string uses the full length", playing(1, 50, 55, 0.1f), 190.165f, 483.5f, "β 0.100  ·  33 mm",
          "ordinario", "D · D3" },
        { "negative beta sits on the bridge", playing(0, 55, 55, -0.02f), 170.0f, 500.0f, "β -0.020  ·  0 mm",
          "sul ponticello", "G · G3" },
        { "index above 3 is string 3", playing(5, -1, 55, 0.045f), 230.0f - 15.0f * 7.425f / 500.0f, 500.0f - 7.425f,
          "β 0.045  ·  15 mm", "ordinario", "E · " },
        { "beta 0.14 is ordinario", playing(2, 55, 55, 0.14f), 210.0f - 5.0f * 23.1f / 500.0f, 500.0f - 23.1f,
          "β 0.140  ·  46 mm", "ordinario", "A · G3" },
        { "held at the limit", playing(1, 55, 55, 0.9f), 190.0f + 5.0f * 120.0f / 500.0f, 380.0f, "β 0.900  ·  297 mm  ↑",
          "sul tasto", "D · G3" },
        { "no string", playing(-1, 60, 55, 0.1f), 190.0f + 5.0f * 16.5f / 500.0f, 483.5f, "β 0.100  ·  33 mm", "ordinario",
          "—" },
    };
    for (auto const& c : cases)
    {
        StringsStage stage(source, {}, geometry(), c.state, juce::Font(15.0f));
        auto const bow = bowPointFor(stage.geometry, stage.state);
        EXPECT_NEAR(bow.point.x, c.x, 1e-3f) << c.name;
        EXPECT_NEAR(bow.point.y, c.y, 1e-3f) << c.name;
        EXPECT_EQ(stage.betaLabel(), juce::String::fromUTF8(c.label)) << c.name;
        EXPECT_EQ(stage.regionName(), c.region) << c.name;
        EXPECT_EQ(stage.stringLine(), juce::String::fromUTF8(c.line)) << c.name;
    }
}

TEST(StringsStage, PaintsTheStringMarkerAndPanelAndNothingWithoutExtent)
{
    Source source;
    StringsStage stage(source, {}, geometry(), playing(1, 62, 55, 0.1f), juce::Font(15.0f));
    stage.setBounds(0, 0, 200, 300); // k = 0.5
    juce::Image image(juce::Image::ARGB, 200, 300, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        stage.paintEntireComponent(g, true);
    }
    // White ground, the bow dot in the line colour at P·k, the ink string above it.
    EXPECT_EQ(image.getPixelAt(10, 290).getARGB(), 0xffffffffu);
    EXPECT_EQ(image.getPixelAt(95, 244).getARGB(), 0xffd47b4eu);
    auto const ink = image.getPixelAt(96, 150);
    auto const glow = image.getPixelAt(97, 150);
    EXPECT_NE(glow.getARGB(), 0xffffffffu);
    EXPECT_LT(ink.getBrightness(), glow.getBrightness());

    for (auto [w, h] : { std::pair { 0.0f, 600.0f }, { 400.0f, -1.0f } })
    {
        auto flat = geometry();
        flat.width = w;
        flat.height = h;
        StringsStage empty(source, {}, flat, playing(1, 62, 55, 0.1f), juce::Font(15.0f));
        empty.setBounds(0, 0, 200, 300);
        juce::Image blank(juce::Image::ARGB, 200, 300, true, juce::SoftwareImageType());
        {
            juce::Graphics g(blank);
            empty.paintEntireComponent(g, true);
        }
        EXPECT_EQ(blank.getPixelAt(100, 150).getAlpha(), 0);
        EXPECT_EQ(blank.getPixelAt(10, 290).getAlpha(), 0);
    }
}

// Pixels of an area that differ between two images by more than a faint
// edge would.
int differingPixels(juce::Image const& a, juce::Image const& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto const p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            if (std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                    + std::abs(p.getBlue() - q.getBlue()) > 24)
                ++count;
        }
    return count;
}

// The editor gives the stage IBM Plex Mono, which has no β: the label's first
// glyph must be a real β (DejaVu Sans Mono's), not the face's missing-glyph box.
TEST(StringsStage, TheBetaLabelDrawsARealBeta)
{
    qw::ui::registerEmbeddedTypefaces();
    auto const plex = qw::ui::Theme::typefaceFor("plexmono");
    auto const dejavu = qw::ui::Theme::typefaceFor("dejavumono");
    ASSERT_NE(plex, nullptr);
    ASSERT_NE(dejavu, nullptr);

    Source source;
    // The ring marker: no band across the stage behind the label's plate.
    auto state = playing(1, 62, 55, 0.1f);
    state.markerMode = 1;
    StringsStage stage(source, {}, geometry(), state, juce::Font(plex).withHeight(15.0f));
    stage.setBounds(0, 0, 400, 600); // k = 1: stage units are pixels
    juce::Image image(juce::Image::RGB, 400, 600, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        stage.paintEntireComponent(g, true);
    }

    // The label's box at k = 1: fs = 15, left edge scaleX + 12, its top midway
    // between the bow point and the bridge less 0.7 fs.
    auto const bow = bowPointFor(stage.geometry, stage.state);
    juce::Rectangle<float> const box(342.0f, (bow.point.y + 500.0f) / 2.0f - 10.5f, 330.0f, 21.0f);
    // "β" alone on the label's white plate, in each face.
    auto const alone = [&box](juce::Typeface::Ptr face) {
        juce::Image out(juce::Image::RGB, 400, 600, true, juce::SoftwareImageType());
        juce::Graphics g(out);
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colour(StringsStage::warmInk));
        g.setFont(juce::Font(face).withHeight(15.0f));
        g.drawText(juce::String::fromUTF8("\xce\xb2"), box, juce::Justification::centredLeft, false);
        return out;
    };
    // The glyph's cell: the label's first character, up to the space after it.
    auto const cell = box.withWidth(9.0f).toNearestInt().expanded(1, 0);
    auto const real = alone(dejavu);
    auto const missing = alone(plex);
    ASSERT_GT(differingPixels(real, missing, cell), 20) << "the two faces draw different glyphs";
    EXPECT_LE(differingPixels(image, real, cell), 2) << "the label starts with DejaVu Sans Mono's beta";
    EXPECT_GT(differingPixels(image, missing, cell), 20) << "not the missing-glyph box";
}

}

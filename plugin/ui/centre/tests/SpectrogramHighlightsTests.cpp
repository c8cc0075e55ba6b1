// The grain highlights of the spectrogram: grain weights, band-pass
// responses and their cache, and the pass's picture.
#include "plugin/ui/centre/SpectrogramRenderer.h"
#include "support/SpectrogramFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using qw::ui::SpectrogramRenderer;
using qw::ui::SpectrumMode;
using qw::test::kColumns;
juce::Rectangle<float> const kArea { 10.0f, 20.0f, 512.0f, 300.0f };

// A renderer with a committed picture of structure in every column: a
// chirp, a tone and noise at 48 kHz.
struct Highlights : ::testing::Test
{
    Highlights() : target(juce::Image::ARGB, 600, 400, true), g(target)
    {
        source.rate = 48000.0;
        source.channels.assign(1, std::vector<float>(48000));
        for (int n = 0; n < 48000; ++n)
            source.channels[0][static_cast<std::size_t>(n)] = qw::test::richSignal(0, n);
        r.prepare(source);
        r.commit();
    }

    // One grain over columns 100..199 of the area, at full height.
    void grain(float frequency, float q = 2.0f, int count = 1, float rate = 1.0f)
    {
        r.paintGrainHighlight(g, kArea, { kArea.getX() + 100.0f, kArea.getY(), 100.0f, kArea.getHeight() }, 0.8f,
                              juce::Colours::red, frequency, q, rate, count);
    }

    std::vector<float> weights() const { return { r.columnWeight.begin(), r.columnWeight.end() }; }

    qw::test::VectorSource source;
    SpectrogramRenderer r { SpectrumMode::lin };
    juce::Image target;
    juce::Graphics g;
};

TEST(SpectrogramHighlightInk, FollowsItsCurve)
{
    EXPECT_EQ(SpectrogramRenderer::highlightInk(0), 0.0f);
    EXPECT_NEAR(SpectrogramRenderer::highlightInk(128), 0.7916f, 1e-4f);
    EXPECT_EQ(SpectrogramRenderer::highlightInk(255), 1.0f);
}

TEST_F(Highlights, GrainsAddOnlyInsideTheAreaAndWholeColumns)
{
    struct Case
    {
        char const* name;
        juce::Rectangle<float> grain;
        int first, last; // columns that gain weight, last excluded
    };
    Case const cases[] = {
        { "left of the area", { -200.0f, 20.0f, 100.0f, 300.0f }, 0, 0 },
        { "below the area", { 100.0f, 330.0f, 100.0f, 50.0f }, 0, 0 },
        // x 10.3 .. 10.6 of the area lies inside column 10 and covers its centre.
        { "part of a column", { 20.3f, 20.0f, 0.3f, 300.0f }, 10, 11 },
        { "over the right edge", { 500.0f, 0.0f, 100.0f, 30.0f }, 490, 512 },
    };
    for (auto const& c : cases)
    {
        r.beginGrainHighlights(kArea);
        r.paintGrainHighlight(g, kArea, c.grain, 1.0f, juce::Colours::red, 0.0f, 0.0f, 1.0f, 1);
        r.endGrainHighlights(g, kArea, juce::Colours::red);
        for (int j = 0; j < kColumns; ++j)
            EXPECT_EQ(r.columnWeight[static_cast<std::size_t>(j)] > 0.0f, j >= c.first && j < c.last)
                << c.name << " column " << j;
        bool anyGlow = false;
        for (float v : r.highlightBuffer)
            anyGlow = anyGlow || v != 0.0f;
        EXPECT_EQ(anyGlow, c.last > c.first) << c.name;
    }
}

TEST_F(Highlights, BandPassWeightsAndTheirEdgeCases)
{
    auto weightsOf = [&](float frequency, float q, int count) {
        r.beginGrainHighlights(kArea);
        grain(frequency, q, count);
        r.endGrainHighlights(g, kArea, juce::Colours::red);
        return std::make_pair(weights(), r.highlightBuffer);
    };
    auto const flat = weightsOf(0.0f, 2.0f, 1);
    // No band-pass: every row weighted 1, so a cell is ink x D x W.
    ASSERT_EQ(flat.second.size(), 256u * kColumns);
    float const dw = flat.first[150];
    for (int k : { 0, 77, 200, 255 })
        EXPECT_FLOAT_EQ(flat.second[static_cast<std::size_t>(k * kColumns + 150)],
                        r.cellInk[static_cast<std::size_t>(k * kColumns + 150)] * dw);
    // W = 0.8 x 0.65 x L with L = 512 x 0.15 / 100 = 0.768 (not above 1, so
    // no root), and column 150 sits at u = 0.505 of the grain.
    EXPECT_NEAR(flat.first[150], 0.8f * 0.65f * 0.768f * std::sin(3.1415927f * 0.505f), 1e-5f);

    EXPECT_EQ(weightsOf(0.0f, 2.0f, 0), flat) << "a count of 0 counts as 1";
    EXPECT_EQ(weightsOf(-5.0f, 2.0f, 1), flat);
    // At or above Nyquist (24 kHz at 48 kHz) or not finite: no band-pass.
    for (float f : { 24000.0f, 30000.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        auto const w = weightsOf(f, 2.0f, 1);
        EXPECT_EQ(w, flat) << f;
        for (float v : w.second)
            ASSERT_TRUE(std::isfinite(v)) << f;
    }

    // Q 0 is taken as 1: alpha = sin(w0) / 2.
    EXPECT_EQ(weightsOf(1000.0f, 0.0f, 1), weightsOf(1000.0f, 1.0f, 1));
    double const w0 = 2.0 * 3.1415927f * 1000.0f / 48000.0f;
    double const alpha = std::sin(w0) / 2.0;
    auto const bp = weightsOf(1000.0f, 1.0f, 1);
    EXPECT_NEAR(bp.first[150] / flat.first[150], std::sqrt((1.0 + alpha) / alpha), 1e-3);
    auto const& cached = r.responseCache[r.responseCacheNext == 0 ? 127 : r.responseCacheNext - 1];
    // The row of 1000 Hz in "lin" (24000 (1 - k/255)) passes nearly all.
    EXPECT_NEAR(cached.response[245], 1.0f, 0.01f);
    EXPECT_LT(cached.response[0], 0.02f);
}

TEST_F(Highlights, TheResponseCacheReplacesRoundRobin)
{
    r.beginGrainHighlights(kArea);
    for (int i = 0; i < 129; ++i)
        grain(100.0f + static_cast<float>(i), 2.0f);
    EXPECT_EQ(r.responseCacheNext, 1u);
    EXPECT_EQ(r.responseCache[0].filterFrequency, 228.0f) << "the 129th replaced the first";
    EXPECT_EQ(r.responseCache[1].filterFrequency, 101.0f);
    grain(101.0f, 2.0f);
    EXPECT_EQ(r.responseCacheNext, 1u) << "a cached response is reused";
    grain(101.0f, 2.0f, 1, 0.5f);
    EXPECT_EQ(r.responseCacheNext, 2u) << "another rate is another response";
    r.endGrainHighlights(g, kArea, juce::Colours::red);
}

TEST_F(Highlights, APassAndItsPicture)
{
    // Height 300: 256 buffer rows, read against the full picture.
    r.beginGrainHighlights(kArea);
    EXPECT_EQ(r.highlightBuffer.size(), 256u * kColumns);
    grain(0.0f);
    r.endGrainHighlights(g, kArea, juce::Colours::red);
    EXPECT_FALSE(r.highlightPassOpen);
    EXPECT_EQ(r.highlightImage.getHeight(), 256);
    EXPECT_TRUE(r.scaledImage.isNull());
    EXPECT_EQ(r.highlightImage.getPixelAt(50, 128).getAlpha(), 0) << "outside the grain";
    int lit = 0;
    for (int k = 0; k < 256; ++k)
        lit += r.highlightImage.getPixelAt(150, k).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(lit, 0);

    // Height 100: 100 rows, read against the 100-row reduction paint makes.
    juce::Rectangle<float> const short_ { 10.0f, 20.0f, 512.0f, 100.0f };
    r.beginGrainHighlights(short_);
    EXPECT_EQ(r.highlightBuffer.size(), 100u * kColumns);
    r.paintGrainHighlight(g, short_, { 110.0f, 20.0f, 100.0f, 100.0f }, 0.8f, juce::Colours::red, 0.0f, 2.0f, 1.0f, 1);
    r.endGrainHighlights(g, short_, juce::Colours::red);
    EXPECT_EQ(r.highlightImage.getHeight(), 100);
    ASSERT_TRUE(r.scaledImage.isValid());
    EXPECT_EQ(r.scaledImage.getHeight(), 100);

    // A column whose weight stays 0 is transparent even with glow in it.
    r.beginGrainHighlights(kArea);
    r.highlightBuffer[static_cast<std::size_t>(40 * kColumns + 300)] = 5.0f;
    r.endGrainHighlights(g, kArea, juce::Colours::red);
    EXPECT_EQ(r.highlightImage.getPixelAt(300, 40).getAlpha(), 0);

    // Without an open pass one grain is drawn at once.
    target.clear(target.getBounds());
    grain(0.0f);
    EXPECT_FALSE(r.highlightPassOpen);
    EXPECT_GT(r.highlightImage.getPixelAt(150, 250).getAlpha() + r.highlightImage.getPixelAt(150, 200).getAlpha(), 0);
    int drawn = 0;
    for (int y = 20; y < 320; y += 5)
        drawn += target.getPixelAt(160, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(drawn, 0);
}

// The glow of one pass in the plain order: each grain's cells one by one,
// alpha read from the picture through the ink curve.
std::vector<float> plainBuffer(SpectrogramRenderer const& r, int R, std::vector<std::pair<int, float>> const& grains)
{
    std::vector<float> buffer(static_cast<std::size_t>(R * kColumns), 0.0f);
    for (auto const& [first, weight] : grains)
        for (int j = first; j < first + 60; ++j)
        {
            float const u = (static_cast<float>(j) + 0.5f - static_cast<float>(first)) / 60.0f;
            float const D = std::sin(3.1415927f * std::clamp(u, 0.0f, 1.0f));
            for (int k = 0; k < R; ++k)
            {
                float E = 0.0f;
                for (int l = 256 * k / R; l <= static_cast<int>(std::ceil(256.0 * (k + 1) / R)) - 1; ++l)
                    E = std::max(E, SpectrogramRenderer::highlightInk(r.image.getPixelAt(j, l).getAlpha()));
                buffer[static_cast<std::size_t>(k * kColumns + j)] += E * D * weight;
            }
        }
    return buffer;
}

TEST_F(Highlights, TheFastPathAgreesWithThePlainOrder)
{
    juce::Rectangle<float> const area { 0.0f, 0.0f, 512.0f, 200.0f };
    r.beginGrainHighlights(area);
    std::vector<std::pair<int, float>> grains;
    for (int first : { 0, 30, 31, 200, 452 })
    {
        r.paintGrainHighlight(g, area, { static_cast<float>(first), 0.0f, 60.0f, 200.0f }, 0.5f, juce::Colours::red,
                              0.0f, 1.0f, 1.0f, 5);
        grains.emplace_back(first, 0.5f * 0.65f * std::sqrt(512.0f * 0.15f / 60.0f) / 5.0f);
    }
    r.endGrainHighlights(g, area, juce::Colours::red);
    auto const plain = plainBuffer(r, 200, grains);
    for (std::size_t k = 0; k < plain.size(); ++k)
        ASSERT_NEAR(r.highlightBuffer[k], plain[k], 1e-5f + 1e-5f * plain[k]) << k;
}


// The pass's pixels as the colour stage reads them, one pixel at a time with
// the framework's own colour interpolation and pixel reads.
juce::Image plainColours(SpectrogramRenderer& r, juce::Colour colour)
{
    int const R = static_cast<int>(r.highlightBuffer.size() / kColumns);
    juce::Image out(juce::Image::ARGB, kColumns, R, true, juce::SoftwareImageType());
    auto const& picture = r.pictureForRows(R);
    juce::Image::BitmapData const read(picture, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData data(out, juce::Image::BitmapData::writeOnly);
    for (int b = 0; b < kColumns; ++b)
    {
        float const e = r.columnWeight[static_cast<std::size_t>(b)];
        float const f = std::exp(-1.2f * e);
        float M = 0.0f;
        for (int k = 0; k < R; ++k)
            M = std::max(M, r.highlightBuffer[static_cast<std::size_t>(k * kColumns + b)]);
        float const o = std::clamp((M - 2.0f) * 0.25f, 0.0f, 1.0f);
        float const A = f * o + (1.0f - f), Y = (M - e) * o + e;
        for (int k = 0; k < R; ++k)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(b, k));
            float const v = r.highlightBuffer[static_cast<std::size_t>(k * kColumns + b)];
            float const a = std::clamp(A * v / Y, 0.0f, 1.0f);
            if (! (e > 0.0f) || ! (v > 0.0f) || ! (a > 0.0f))
                continue;
            int const s = k < picture.getHeight() ? read.getPixelColour(b, k).getAlpha() : 0;
            float G = 0.0f;
            if (s != 0)
            {
                float const c = v / (e * SpectrogramRenderer::highlightInk(s));
                G = c < 0.0f ? 0.0f : (c <= 1.0f ? (1.0f - f) * c : 1.0f - f);
            }
            float const I = std::clamp((std::max(a, G) - 0.6f) / 0.3f, 0.0f, 1.0f);
            auto const ink = colour.interpolatedWith(juce::Colours::white, I);
            auto const alpha = static_cast<juce::uint8>(a >= 1.0f ? 255 : static_cast<int>(std::nearbyint(a * 255.0f)));
            px->setARGB(alpha, ink.getRed(), ink.getGreen(), ink.getBlue());
            px->premultiply();
        }
    }
    return out;
}

TEST_F(Highlights, TheColourStageEqualsThePlainOneBitForBit)
{
    // Strong and faint grains, band-passed and flat, so that pixels take
    // every branch: transparent, tinted, on the way to white and white; a
    // translucent colour checks the colour steps' rounding too.
    for (auto const colour : { juce::Colours::red, juce::Colour(0x80ff4020) })
        for (float const height : { 300.0f, 100.0f, 37.0f })
        {
            juce::Rectangle<float> const area { 10.0f, 20.0f, 512.0f, height };
            r.beginGrainHighlights(area);
            for (int k = 0; k < 12; ++k)
                r.paintGrainHighlight(g, area, { area.getX() + 37.0f * static_cast<float>(k), area.getY(), 90.0f, height },
                                      0.2f + 0.07f * static_cast<float>(k), colour,
                                      k % 3 == 0 ? 0.0f : 150.0f * static_cast<float>(k * k), 1.5f, 1.0f, 1 + k % 4);
            r.endGrainHighlights(g, area, colour);
            auto const plain = plainColours(r, colour);
            juce::Image::BitmapData const a(r.highlightImage, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData const b(plain, juce::Image::BitmapData::readOnly);
            int differing = 0, lit = 0;
            for (int y = 0; y < plain.getHeight(); ++y)
                for (int x = 0; x < kColumns; ++x)
                {
                    auto const* p = a.getPixelPointer(x, y);
                    auto const* q = b.getPixelPointer(x, y);
                    differing += std::equal(p, p + 4, q) ? 0 : 1;
                    lit += q[3] != 0 ? 1 : 0;
                }
            EXPECT_EQ(differing, 0) << colour.toString() << " " << height;
            EXPECT_GT(lit, 1000) << height;
        }
}
}

namespace {

TEST_F(Highlights, AnUnscaledAreaDrawsAsTheStretchedImageDoes)
{
    // The pass draws pixel-aligned areas through its own stretch: the pixels
    // it draws stay within 1 per channel of the
    // renderer's stretched draw of the same image (its line stepping can
    // place a sample 1/256 px elsewhere), and other areas take that draw.
    struct Case
    {
        juce::Rectangle<float> area;
        juce::Point<int> origin;
    };
    for (auto const& c : { Case { { 3.0f, 5.0f, 830.0f, 200.0f }, {} }, Case { { 0.0f, 0.0f, 512.0f, 120.0f }, {} },
                           Case { { 7.0f, 2.0f, 301.0f, 90.0f }, { 11, 13 } },
                           Case { { 1.0f, 1.0f, 700.5f, 100.0f }, {} },
                           // Taller than the pass's 256 rows: stretched in both directions.
                           Case { { 2.0f, 2.0f, 830.0f, 276.0f }, {} }, Case { { 4.0f, 3.0f, 611.0f, 401.0f }, { 9, 1 } } })
    {
        juce::Image drawn(juce::Image::ARGB, 860, 420, true, juce::SoftwareImageType());
        juce::Image expected(juce::Image::ARGB, 860, 420, true, juce::SoftwareImageType());
        {
            juce::Graphics d(drawn);
            d.setOrigin(c.origin);
            r.beginGrainHighlights(c.area);
            for (int k = 0; k < 6; ++k)
                r.paintGrainHighlight(d, c.area,
                                      { c.area.getX() + 40.0f * static_cast<float>(k), c.area.getY(), 150.0f, c.area.getHeight() }, 0.9f,
                                      juce::Colours::red, 300.0f + 900.0f * static_cast<float>(k), 1.5f, 1.0f, 2);
            r.endGrainHighlights(d, c.area, juce::Colours::red);
        }
        {
            juce::Graphics e(expected);
            e.setOrigin(c.origin);
            e.drawImage(r.highlightImage, c.area, juce::RectanglePlacement::stretchToFit, false);
        }
        // Premultiplied bytes, as drawn.
        juce::Image::BitmapData const a(drawn, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData const b(expected, juce::Image::BitmapData::readOnly);
        int worst = 0, lit = 0;
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                auto const* p = a.getPixelPointer(x, y);
                auto const* q = b.getPixelPointer(x, y);
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(int(p[ch]) - int(q[ch])));
                lit += p[3] != 0 ? 1 : 0;
            }
        EXPECT_LE(worst, 1) << c.area.toString() << " " << c.origin.toString();
        EXPECT_GT(lit, 1000) << c.area.toString();
        EXPECT_EQ(r.stretchedHighlights.isValid(), c.area.getWidth() != 700.5f) << c.area.toString();
        r.stretchedHighlights = {};
    }
}


TEST_F(Highlights, AClipOfStripsFarApartShowsWhatAWholePassShows)
{
    // A repaint's clip is often a few strips far apart. The pass works out
    // only what they show, so each strip's pixels must equal those of a pass
    // over the whole area, up to its edges, whatever the kept images held
    // before (a first pass with other grains). An area that is not whole
    // pixels takes the framework's stretched draw, whose line stepping
    // depends on where the clip starts: within 1 there.
    auto pass = [this](juce::Image& into, juce::Rectangle<float> area, juce::RectangleList<int> const* clip, float shift) {
        juce::Graphics d(into);
        if (clip != nullptr)
            d.reduceClipRegion(*clip);
        r.beginGrainHighlights(area);
        for (int k = 0; k < 7; ++k)
            r.paintGrainHighlight(d, area,
                                  { area.getX() + shift + 115.0f * static_cast<float>(k), area.getY(), 170.0f, area.getHeight() }, 0.9f,
                                  juce::Colours::red, 250.0f + 700.0f * static_cast<float>(k), 1.5f, 1.0f, 3);
        r.endGrainHighlights(d, area, juce::Colours::red);
    };
    juce::RectangleList<int> strips;
    strips.add({ 101, 0, 57, 420 });
    strips.add({ 400, 30, 3, 150 });
    strips.add({ 611, 0, 90, 420 });
    for (auto const area : { juce::Rectangle<float> { 3.0f, 5.0f, 830.0f, 200.0f }, juce::Rectangle<float> { 2.0f, 2.0f, 830.0f, 276.0f },
                             juce::Rectangle<float> { 1.0f, 1.0f, 700.5f, 100.0f } })
    {
        juce::Image clipped(juce::Image::ARGB, 860, 420, true, juce::SoftwareImageType());
        juce::Image whole(juce::Image::ARGB, 860, 420, true, juce::SoftwareImageType());
        juce::Image decoy(juce::Image::ARGB, 860, 420, true, juce::SoftwareImageType());
        pass(decoy, area, nullptr, 60.0f);
        pass(clipped, area, &strips, 0.0f);
        pass(whole, area, nullptr, 0.0f);
        bool const aligned = area.toNearestInt().toFloat() == area;
        juce::Image::BitmapData const a(clipped, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData const b(whole, juce::Image::BitmapData::readOnly);
        int differing = 0, lit = 0, outside = 0;
        for (int y = 0; y < clipped.getHeight(); ++y)
            for (int x = 0; x < clipped.getWidth(); ++x)
            {
                auto const* p = a.getPixelPointer(x, y);
                auto const* q = b.getPixelPointer(x, y);
                if (! strips.containsPoint({ x, y }))
                {
                    outside += p[3] != 0 ? 1 : 0;
                    continue;
                }
                int worst = 0;
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(int(p[ch]) - int(q[ch])));
                differing += worst > (aligned ? 0 : 1) ? 1 : 0;
                lit += q[3] != 0 ? 1 : 0;
            }
        EXPECT_EQ(differing, 0) << area.toString();
        EXPECT_EQ(outside, 0) << area.toString();
        EXPECT_GT(lit, 5000) << area.toString();
    }
}

}

namespace {

TEST_F(Highlights, APassAfterOthersDrawsWhatAFreshRendererDraws)
{
    // A pass keeps what does not depend on where its grains' weights fall
    // (each band-pass's products over its span, responses the cache has let
    // go, the rows' phase steps per rate) and clears only the columns it
    // left something in. None of it may show: after any history, a pass
    // draws, bit for bit, what a renderer that never drew before draws.
    struct Grain
    {
        float x, width, frequency, rate;
    };
    using Pass = std::vector<Grain>;
    juce::Rectangle<float> const area { 3.0f, 5.0f, 830.0f, 200.0f };
    // Grains with gaps between them, two of them sharing a band-pass.
    Pass const compared { { 40.0f, 30.0f, 900.0f, 1.0f }, { 52.0f, 30.0f, 900.0f, 1.0f }, { 200.0f, 20.0f, 0.0f, 1.0f },
                          { 300.0f, 40.0f, 2500.0f, 0.5f }, { 520.0f, 25.0f, 6000.0f, 1.0f } };
    auto moved = [&](float by) {
        Pass p = compared;
        for (auto& grain : p)
            grain.x += by;
        return p;
    };
    auto otherRates = [&] {
        Pass p = compared;
        for (auto& grain : p)
            grain.rate = grain.rate == 1.0f ? 0.5f : 1.0f;
        return p;
    };
    Pass everywhere;
    for (int k = 0; k < 40; ++k)
        everywhere.push_back({ 21.0f * static_cast<float>(k), 60.0f, 300.0f + 100.0f * static_cast<float>(k % 5), 1.0f });
    // More band-passes than the response cache holds, after the compared
    // ones, and the compared filters at other rates.
    Pass crowded = compared;
    for (auto const& grain : otherRates())
        crowded.push_back(grain);
    for (int k = 0; k < 140; ++k)
        crowded.push_back({ 5.0f * static_cast<float>(k), 12.0f, 150.0f + 37.0f * static_cast<float>(k), 1.0f });

    auto draw = [](SpectrogramRenderer& renderer, juce::Rectangle<float> where, Pass const& grains) {
        juce::Image into(juce::Image::ARGB, 840, 320, true, juce::SoftwareImageType());
        juce::Graphics d(into);
        renderer.paint(d, where);
        into.clear(into.getBounds());
        renderer.beginGrainHighlights(where);
        for (auto const& grain : grains)
            renderer.paintGrainHighlight(d, where, { where.getX() + grain.x, where.getY(), grain.width, where.getHeight() },
                                         0.9f, juce::Colours::red, grain.frequency, 1.5f, grain.rate,
                                         static_cast<int>(grains.size()));
        renderer.endGrainHighlights(d, where, juce::Colours::red);
        return into;
    };
    auto same = [](juce::Image const& a, juce::Image const& b) {
        juce::Image::BitmapData const p(a, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData const q(b, juce::Image::BitmapData::readOnly);
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            differing += std::memcmp(p.getLinePointer(y), q.getLinePointer(y), static_cast<std::size_t>(a.getWidth() * 4)) == 0 ? 0 : 1;
        return differing;
    };

    struct History
    {
        char const* name;
        std::vector<std::pair<float, Pass>> passes; // height, grains
        bool newPicture;
    };
    History const histories[] = {
        { "the same pass", { { 200.0f, compared } }, false },
        { "the same band-passes elsewhere", { { 200.0f, moved(7.0f) }, { 200.0f, moved(-3.0f) } }, false },
        { "the same band-passes at other rates", { { 200.0f, otherRates() } }, false },
        { "another height", { { 300.0f, compared }, { 100.0f, compared } }, false },
        { "grains everywhere", { { 200.0f, everywhere } }, false },
        { "more band-passes than the cache holds", { { 200.0f, compared }, { 200.0f, crowded } }, false },
        { "another picture", { { 200.0f, compared } }, true },
    };
    qw::test::VectorSource other = source;
    for (auto& x : other.channels[0])
        x = -0.5f * x * std::abs(x);
    for (auto const& h : histories)
    {
        SpectrogramRenderer kept { SpectrumMode::lin };
        kept.prepare(source);
        kept.commit();
        for (auto const& [height, grains] : h.passes)
            draw(kept, area.withHeight(height), grains);
        SpectrogramRenderer fresh { SpectrumMode::lin };
        for (auto* renderer : { &kept, &fresh })
            if (h.newPicture || renderer == &fresh)
            {
                renderer->prepare(h.newPicture ? other : source);
                renderer->commit();
            }
        auto const drawn = draw(kept, area, compared);
        auto const expected = draw(fresh, area, compared);
        EXPECT_TRUE(kept.highlightBuffer == fresh.highlightBuffer) << h.name;
        EXPECT_EQ(same(kept.highlightImage, fresh.highlightImage), 0) << h.name;
        EXPECT_EQ(same(drawn, expected), 0) << h.name;
        int lit = 0;
        for (int x = 0; x < expected.getWidth(); ++x)
            lit += expected.getPixelAt(x, 100).getAlpha() > 0 ? 1 : 0;
        EXPECT_GT(lit, 100) << h.name;
        EXPECT_LT(lit, 700) << h.name << ": the compared pass leaves gaps";
    }
}

}

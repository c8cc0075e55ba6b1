/*
 * Tests the Halide graph against a test processor. The fixture builds a graph over the processor's
 * visual state and parameter state at 834 by 204 and marks the filters ready. Each test then
 * stores values into that shared state, or sets plain parameters, and calls updateFilters, refresh
 * or render before checking paths, build counters or pictures. Filter curves are read back as
 * points in unit coordinates, with the zero line at y 0.5. The last test compares the pane's own
 * rasteriser with the renderer's stroke and fill, and with a four-times larger drawing averaged
 * down.
 */
#include "support/SiblingFixture.h"
#include "support/SiblingTestProcessor.h"

#include "plugin/ui/sibling/HalideGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>

namespace {

using qw::dsp::HalideVisualState;
using qw::ui::HalideGraph;

using qw::test::inf;
using qw::test::nan;

// Takes one point per path element from the iterator's first coordinate, so a curve built from
// lines gives its vertices in order, the start point included.
std::vector<juce::Point<float>> pointsOf(juce::Path const& path)
{
    std::vector<juce::Point<float>> points;
    juce::Path::Iterator it(path);
    while (it.next())
        points.emplace_back(it.x1, it.y1);
    return points;
}

class Halide : public qw::test::SiblingFixture
{
protected:
    Halide()
    {
        // The graph keeps references into the processor, which is declared before `graph` and so
        // is built before this body runs.
        graph = std::make_unique<HalideGraph>(state(), processor.parameterState);
        graph->setSize(834, 204);
        // Without this flag updateFilters builds nothing, as
        // FiltersWaitForTheReadyFlagAndAChangedParameter shows.
        state().filtersReady.store(true);
    }

    HalideVisualState& state() { return *processor.halide; }

    // Plain values in parameter units: mode counts for the two filter sets and the kernel length
    // in samples.
    void set(float shiftModes, float stretchModes, float length)
    {
        processor.setPlain("halide.displacement.variation", shiftModes);
        processor.setPlain("halide.structure.variation", stretchModes);
        processor.setPlain("halide.displacement.motion", length);
    }

    qw::test::SiblingTestProcessor processor { "halide" };
    std::unique_ptr<HalideGraph> graph;
};

TEST_F(Halide, FilterPanelsSitSideBySide)
{
    // Worked numbers: the plot area is 798 by 180 at (24, 10). A is 389 wide, B starts 20 pixels
    // after it at 24 + 389 + 20 = 433, and A is 0.36 × 180 = 64.8 high from y 30, so its centre
    // sits at 30 + 32.4 = 62.4.
    auto const [A, B] = HalideGraph::filterPanels(graph->plotArea());
    EXPECT_EQ(graph->plotArea(), juce::Rectangle<float>(24, 10, 798, 180));
    EXPECT_EQ(A.getX(), 24.0f);
    EXPECT_EQ(A.getY(), 30.0f);
    EXPECT_EQ(A.getWidth(), 389.0f);
    EXPECT_NEAR(A.getHeight(), 64.8f, 1e-4f);
    EXPECT_EQ(B.getX(), 433.0f);
    EXPECT_NEAR(A.getY() + A.getHeight() * 0.5f, 62.4f, 1e-4f);
}

TEST_F(Halide, LengthZeroGivesFlatCurvesOnTheZeroLine)
{
    // Every kernel sample is 1, so any nonzero length would give a curve off the zero line.
    for (int k = 0; k < 2048; ++k)
        state().shiftKernels[0][(size_t) k].store(1.0f);
    set(1, 1, 0);
    graph->updateFilters();
    for (auto const* f : { &graph->shiftFilters[0], &graph->stretchFilters[0] })
    {
        auto const points = pointsOf(f->real);
        // 1025 points are the bins 0 to 1024 of a 2048-sample transform.
        ASSERT_EQ(points.size(), 1025u);
        for (auto const& p : points)
            ASSERT_EQ(p.y, 0.5f);
        for (auto const& p : pointsOf(f->imaginary))
            ASSERT_EQ(p.y, 0.5f);
    }
    // One shift mode draws only the first shift filter.
    EXPECT_TRUE(graph->shiftFilters[1].real.isEmpty());
}

TEST_F(Halide, ForwardTransformHasTheUsualSignAndScale)
{
    // An impulse at sample 1: X[k] = exp(-2πik/2048), so bin 512 is -i.
    state().shiftKernels[0][1].store(1.0f);
    set(1, 0, 2);
    graph->updateFilters();
    // With y = 0.5 − 0.5 × value and x = k / 1024, bin 512 (−i) has imaginary y 1 and real y 0.5,
    // bin 0 (1) has real y 0, and bin 1024 (−1) has real y 1.
    auto const real = pointsOf(graph->shiftFilters[0].real);
    auto const imaginary = pointsOf(graph->shiftFilters[0].imaginary);
    ASSERT_EQ(imaginary.size(), 1025u);
    EXPECT_FLOAT_EQ(imaginary[512].x, 0.5f);
    EXPECT_NEAR(imaginary[512].y, 1.0f, 1e-5f);
    EXPECT_NEAR(real[512].y, 0.5f, 1e-5f);
    EXPECT_NEAR(real[0].y, 0.0f, 1e-5f);
    EXPECT_NEAR(real[1024].y, 1.0f, 1e-5f);
}

TEST_F(Halide, KernelLengthStopsAtTheBuffer)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Random values in every sample, so a change in any one sample changes the curve.
    for (int k = 0; k < 2048; ++k)
        state().shiftKernels[0][(size_t) k].store(value(random));
    set(1, 0, 2048);
    graph->updateFilters();
    // A length of 2048 covers the whole buffer; 3000 must give the same points, because the length
    // is held at the buffer.
    auto const atBuffer = pointsOf(graph->shiftFilters[0].real);
    set(1, 0, 3000);
    graph->updateFilters();
    EXPECT_EQ(pointsOf(graph->shiftFilters[0].real), atBuffer);
    set(1, 0, 2047.5f);
    graph->updateFilters();
    EXPECT_NE(pointsOf(graph->shiftFilters[0].real), atBuffer) << "the last sample is tapered";
}

// 2.5 modes round up to three filters, indices 0 to 2; the impulse sits in kernel 2 so the third
// filter is not flat.
TEST_F(Halide, FractionalModesComputeOneMoreFilter)
{
    state().shiftKernels[2][0].store(1.0f);
    set(2.5f, 40, 16);
    graph->updateFilters();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(graph->shiftFilters[(size_t) i].real.isEmpty()) << i;
    EXPECT_TRUE(graph->shiftFilters[3].real.isEmpty());
    // 40 stretch modes: only the 32 kernels present are drawn.
    EXPECT_FALSE(graph->stretchFilters[31].real.isEmpty());
}

TEST_F(Halide, FiltersWaitForTheReadyFlagAndAChangedParameter)
{
    // The build counter must stay at zero while the flag is down, even though the parameters have
    // changed.
    state().filtersReady.store(false);
    set(1, 1, 8);
    graph->updateFilters();
    EXPECT_EQ(graph->filterBuilds, 0);
    EXPECT_TRUE(graph->shiftFilters[0].real.isEmpty());
    state().filtersReady.store(true);
    graph->updateFilters();
    // The second call sees neither a new flag nor a changed parameter, so the count stays at one.
    graph->updateFilters();
    EXPECT_EQ(graph->filterBuilds, 1);
}

TEST_F(Halide, FilterImageIsRebuiltOnlyWhenSomethingItShowsChanges)
{
    set(3, 2, 64);
    processor.setView(2);
    graph->view = 2;
    graph->refresh();
    // The image depends on the paint scale, which is only known once paint has run.
    EXPECT_EQ(graph->imageBuilds, 0) << "no scale is known before the first paint";
    qw::test::render(*graph);
    EXPECT_EQ(graph->imageBuilds, 1);
    qw::test::render(*graph);
    graph->refresh();
    EXPECT_EQ(graph->imageBuilds, 1);

    set(4, 2, 64);
    graph->refresh();
    EXPECT_EQ(graph->imageBuilds, 2) << "a parameter change redraws in refresh";
    qw::test::render(*graph);
    EXPECT_EQ(graph->imageBuilds, 2) << "and paint only blits";

    // A new width changes the image size, so the next paint rebuilds it.
    graph->setSize(800, 204);
    qw::test::render(*graph);
    EXPECT_EQ(graph->imageBuilds, 3);

    // The image carries palette colours, so a colour change rebuilds it too.
    graph->palette.computed = juce::Colours::red;
    qw::test::render(*graph);
    EXPECT_EQ(graph->imageBuilds, 4);

    // Painting at scale 2 rebuilds at device size: the 800-pixel-wide graph gives a
    // 1600-pixel-wide image.
    juce::Image twice(juce::Image::ARGB, 1668, 408, true, juce::SoftwareImageType());
    {
        juce::Graphics g(twice);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        graph->paintEntireComponent(g, true);
    }
    EXPECT_EQ(graph->imageBuilds, 5);
    EXPECT_EQ(graph->filterImage.getWidth(), 1600);
}

TEST_F(Halide, SpectraNeedATopAboveTwentyHertz)
{
    // With a transparent grid the spectra are the only thing whose level can change the picture.
    graph->palette.grid = juce::Colours::transparentBlack;
    auto const pictureWith = [&](float top, float level) {
        state().topFrequency.store(top);
        for (auto& v : state().sourceSpectrum)
            v.store(level);
        for (auto& v : state().displacedSpectrum)
            v.store(level);
        graph->refresh();
        return qw::test::render(*graph);
    };
    EXPECT_GT(qw::test::largestDifference(pictureWith(20000, 0.5f), pictureWith(20000, 0.0f)), 16);
    // A top at or below 20 Hz, non-finite or negative gives no frequency span, so the spectra draw
    // nothing and level 0.5 looks the same as level 0.
    for (float top : { 0.0f, 20.0f, 10.0f, nan, inf, -1.0f })
        EXPECT_EQ(qw::test::largestDifference(pictureWith(top, 0.5f), pictureWith(top, 0.0f)), 0) << top;
}

TEST_F(Halide, RegionsAreCountedAndFadeOut)
{
    auto& s = state();
    for (int j = 0; j < 24; ++j)
    {
        s.regions[HalideVisualState::level][(size_t) j].store(1.0f);
        s.regions[HalideVisualState::weight][(size_t) j].store(1.0f);
    }
    // Counts clamp to 0..24: 30 gives 24, −3 gives 0 and 5 stays 5.
    for (auto const& [count, used] : { std::pair { 30, 24 }, std::pair { -3, 0 }, std::pair { 5, 5 } })
    {
        s.regionCount.store(count);
        graph->refresh();
        EXPECT_EQ(graph->regionCount, used) << count;
    }
    // Region 10 lies past the count of 5, so each refresh fades it out.
    float const level = graph->regions[HalideVisualState::level][10];
    float const weight = graph->regions[HalideVisualState::weight][10];
    graph->refresh();
    // One refresh scales an unused region's level by 0.75.
    EXPECT_FLOAT_EQ(graph->regions[HalideVisualState::level][10], level * 0.75f);
    EXPECT_FLOAT_EQ(graph->regions[HalideVisualState::weight][10], weight) << "the weight stays as it was";
}

TEST_F(Halide, BadFramesSettleLikeZeroFrames)
{
    auto& s = state();
    s.topFrequency.store(20000.0f);
    // Builds a fresh graph, draws views 0 and 2 once, applies the poke and draws again. It then
    // stores a plain frame (two regions, zero spectra, 20 kHz top, zero parameters) and refreshes
    // 200 times so smoothing has settled, and returns the pictures of views 0 and 2.
    auto const settle = [&](std::function<void()> const& poke) {
        graph = std::make_unique<HalideGraph>(s, processor.parameterState);
        graph->setSize(834, 204);
        for (int view : { 0, 2 })
        {
            graph->view = view;
            graph->refresh();
            qw::test::render(*graph);
        }
        graph->view = 0;
        poke();
        graph->refresh();
        qw::test::render(*graph);
        for (auto& row : s.regions)
            for (auto& v : row)
                v.store(0.0f);
        for (auto& v : s.sourceSpectrum)
            v.store(0.0f);
        for (auto& v : s.displacedSpectrum)
            v.store(0.0f);
        for (auto& v : s.shiftField)
            v.store(0.0f);
        s.regionCount.store(2);
        s.topFrequency.store(20000.0f);
        set(0, 0, 0);
        for (int i = 0; i < 200; ++i)
            graph->refresh();
        auto picture = qw::test::render(*graph);
        graph->view = 2;
        graph->refresh();
        return std::pair { picture, qw::test::render(*graph) };
    };
    // The reference is the same run with no poke, so any lasting effect of a bad value shows up as
    // a difference.
    auto const reference = settle([] {});

    // Non-finite, negative and huge values are each poked into every field in turn.
    float const bad[] = { nan, inf, -inf, -1.0f, 1e30f };
    using Poke = std::function<void(float)>;
    // The kernel poke also sets the length past the buffer so every sample is used; the count poke
    // stores the extreme 32-bit integers; the length and modes pokes write the raw parameter
    // values directly, so setPlain does not apply its range.
    std::pair<char const*, Poke> const fields[] = {
        { "level", [&](float v) { s.regions[HalideVisualState::level][0].store(v); } },
        { "weight", [&](float v) { s.regions[HalideVisualState::weight][1].store(v); } },
        { "source from", [&](float v) { s.regions[HalideVisualState::sourceFrom][0].store(v); } },
        { "displaced peak", [&](float v) { s.regions[HalideVisualState::displacedPeak][1].store(v); } },
        { "source spectrum", [&](float v) { s.sourceSpectrum[300].store(v); } },
        { "displaced spectrum", [&](float v) { s.displacedSpectrum[10].store(v); } },
        { "shift field", [&](float v) { s.shiftField[3].store(v); } },
        { "top", [&](float v) { s.topFrequency.store(v); } },
        { "count", [&](float v) { s.regionCount.store(v < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max()); } },
        { "kernel", [&](float v) { s.shiftKernels[0][0].store(v); set(1, 1, 3000); } },
        { "length", [&](float v) { processor.parameterState.getRawParameterValue("halide.displacement.motion")->store(v); } },
        { "modes", [&](float v) { processor.parameterState.getRawParameterValue("halide.displacement.variation")->store(v); } },
    };
    for (auto const& field : fields)
        for (float v : bad)
        {
            // Plain names: clang 14 cannot capture structured bindings in a lambda.
            auto const& name = field.first;
            auto const& poke = field.second;
            auto const pictures = settle([&] { poke(v); });
            // Two levels of slack allow for rounding in the drawn picture.
            EXPECT_LE(qw::test::largestDifference(pictures.first, reference.first), 2) << name << " " << v;
            EXPECT_LE(qw::test::largestDifference(pictures.second, reference.second), 2) << name << " " << v;
        }
}

TEST_F(Halide, MissingParametersCountAsZero)
{
    // A processor for another product has no Halide parameters, so the graph has to read them as
    // zero.
    qw::test::SiblingTestProcessor other { "vellum" };
    HalideGraph bare(state(), other.parameterState);
    bare.setSize(834, 204);
    bare.view = 2;
    bare.refresh();
    qw::test::render(bare);
    EXPECT_TRUE(bare.shiftFilters[0].real.isEmpty());
    // One build still runs, and with zero modes it leaves the first filter empty.
    EXPECT_EQ(bare.filterBuilds, 1);
}

}

namespace {

// How far two pictures lie apart: the largest channel difference, and the
// share of pixels with a channel more than `by` apart.
struct Apart
{
    int largest = 0;
    double shareOver = 0.0;
};

// Four by four pixels averaged into one, premultiplied.
juce::Image shrunk(juce::Image const& big)
{
    // The width and height are divided down with integer division, so a remainder of fewer than
    // four rows or columns is dropped.
    juce::Image small(juce::Image::ARGB, big.getWidth() / 4, big.getHeight() / 4, true, juce::SoftwareImageType());
    for (int y = 0; y < small.getHeight(); ++y)
        for (int x = 0; x < small.getWidth(); ++x)
        {
            int sum[4] {};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                {
                    auto const p = big.getPixelAt(4 * x + i, 4 * y + j).getPixelARGB();
                    sum[0] += p.getAlpha(), sum[1] += p.getRed(), sum[2] += p.getGreen(), sum[3] += p.getBlue();
                }
            // Adding 8 before dividing by 16 rounds the average of the 16 samples to the nearest
            // integer.
            auto const alpha = (juce::uint8) ((sum[0] + 8) / 16);
            juce::PixelARGB pixel(alpha, (juce::uint8) ((sum[1] + 8) / 16), (juce::uint8) ((sum[2] + 8) / 16),
                                  (juce::uint8) ((sum[3] + 8) / 16));
            // The averaged PixelARGB is written through bitmap data, so it is stored as it stands
            // rather than passed through a Colour.
            juce::Image::BitmapData data(small, x, y, 1, 1, juce::Image::BitmapData::writeOnly);
            *reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(0, 0)) = pixel;
        }
    return small;
}

// The two images are read at the same coordinates, so b must be at least as large as a; the share
// is taken over a's pixel count.
Apart apart(juce::Image const& a, juce::Image const& b, int by)
{
    Apart result;
    int over = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Premultiplied, as the pictures are drawn over whatever lies below.
            auto const p = a.getPixelAt(x, y).getPixelARGB(), q = b.getPixelAt(x, y).getPixelARGB();
            int const d = std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                     std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()) });
            result.largest = std::max(result.largest, d);
            over += d > by ? 1 : 0;
        }
    result.shareOver = (double) over / (double) (a.getWidth() * a.getHeight());
    return result;
}

}

// The curves are filled by the pane's own rasteriser. The renderer's stroke
// and fill of the same paths are the reference it must stay close to, and the
// same drawn four times larger and averaged down is the picture both
// approximate. Noise (every sample a zigzag, the worst case) and smooth
// curves, in bright colours.
TEST_F(Halide, DenseCurvesDrawLikeTheRenderer)
{
    graph->palette.computed = juce::Colour(0xff40c0ff);
    graph->palette.material = juce::Colours::white;
    graph->palette.event = juce::Colour(0xffffa040);
    for (bool const noise : { true, false })
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-0.5f, 0.5f);
        for (size_t i = 0; i < 32; ++i)
            for (size_t k = 0; k < 2048; ++k)
            {
                // Smooth kernels are decaying cosines whose frequency rises with the kernel index;
                // stretch kernels are their negatives.
                float const smooth = std::cos(0.002f * (float) ((i + 1) * k)) * std::exp(-0.002f * (float) k);
                state().shiftKernels[i][k].store(noise ? value(random) : smooth);
                state().stretchKernels[i][k].store(noise ? value(random) : -smooth);
            }
        state().topFrequency.store(22050.0f);
        for (size_t k = 0; k < 1025; ++k)
        {
            float const smooth = 0.5f + 0.4f * std::sin(0.01f * (float) k);
            state().sourceSpectrum[k].store(noise ? value(random) + 0.5f : smooth);
        }
        set(32, 32, noise ? 2048.0f : 2047.0f);

        graph->view = 2;
        graph->refresh();
        // The render over black builds filterImage, which is compared below.
        qw::test::render(*graph, juce::Colours::black);
        ASSERT_TRUE(graph->filterImage.isValid());
        // Redraws the same filters with the renderer at the given scale: each real part is stroked
        // 1 pixel wide, each imaginary part dashed 3 on 3 off, in the computed colour with its hue
        // turned 0.083 per filter at alpha 0.65, mapped from the unit square onto its panel.
        auto const filtersAt = [&](float scale) {
            juce::Image image(juce::Image::ARGB, (int) (834 * scale), (int) (204 * scale), true, juce::SoftwareImageType());
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            auto const [A, B] = HalideGraph::filterPanels(graph->plotArea());
            float const dashes[] = { 3.0f, 3.0f };
            for (auto const& [filters, I] : { std::pair(&graph->shiftFilters, A), std::pair(&graph->stretchFilters, B) })
            {
                auto const onto = juce::AffineTransform::scale(I.getWidth(), I.getHeight()).translated(I.getX(), I.getY());
                for (size_t i = 0; i < 32; ++i)
                {
                    g.setColour(graph->palette.computed.withRotatedHue(0.083f * (float) i).withAlpha(0.65f));
                    g.strokePath((*filters)[i].real, juce::PathStrokeType(1.0f), onto);
                    juce::Path dashed;
                    juce::PathStrokeType(1.0f).createDashedStroke(dashed, (*filters)[i].imaginary, dashes, 2, onto);
                    g.fillPath(dashed);
                }
            }
            return image;
        };

        graph->view = 0;
        graph->refresh();
        // The top 60 pixels of the 798 by 180 plot area.
        juce::Rectangle<float> const band(24, 10, 798, 60);
        juce::Image fast(juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType());
        {
            juce::Graphics g(fast);
            graph->paintSpectrum(g, band, false);
        }
        // Redraws the source spectrum with the renderer at the given scale. x is logarithmic from
        // 20 Hz to the 22050 Hz top, and bin k is k × 22050 / 1024 Hz, so bin 1 (about 21.5 Hz)
        // lands near x = 24 + 798 × ln(1.077) / ln(1102.5) ≈ 32.4. Bin 0 is skipped because its
        // logarithm is not finite.
        auto const spectrumAt = [&](float scale) {
            juce::Image image(juce::Image::ARGB, (int) (834 * scale), (int) (204 * scale), true, juce::SoftwareImageType());
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.reduceClipRegion(qw::ui::roundedArea(band));
            juce::Path curve;
            float const bin = 22050.0f / 1024.0f;
            float const span = std::log(22050.0f / 20.0f);
            auto const xOf = [&](float f) { return band.getX() + band.getWidth() * std::log(f / 20.0f) / span; };
            for (int k = 1; k < 1025; ++k)
            {
                juce::Point<float> const p(xOf((float) k * bin),
                                           band.getBottom() - band.getHeight() * graph->sourceSpectrum[(size_t) k]);
                if (k == 1)
                    curve.startNewSubPath(p);
                else
                    curve.lineTo(p);
            }
            g.setColour(juce::Colours::white);
            g.strokePath(curve, juce::PathStrokeType(1.4f));
            // The stroked curve is closed along the band's bottom for the translucent fill.
            curve.lineTo(band.getRight(), band.getBottom());
            curve.lineTo(xOf(bin), band.getBottom());
            curve.closeSubPath();
            g.setColour(juce::Colours::white.withAlpha(0.3f));
            g.fillPath(curve);
            return image;
        };

        // Within a few levels of the renderer nearly everywhere, and no
        // further from the fine picture than the renderer itself.
        auto const plainFilters = filtersAt(1), fineFilters = shrunk(filtersAt(4));
        auto const plainSpectrum = spectrumAt(1), fineSpectrum = shrunk(spectrumAt(4));
        for (auto const& [name, ours, plain, fine] :
             { std::tuple("filters", &graph->filterImage, &plainFilters, &fineFilters),
               std::tuple("spectrum", &fast, &plainSpectrum, &fineSpectrum) })
        {
            SCOPED_TRACE(std::string(name) + (noise ? ", noise" : ", smooth"));
            // At most 64 levels apart anywhere, fewer than 0.5% of pixels over 16 apart, and no
            // more than 0.5% further from the four-times picture than the renderer's own drawing
            // is.
            auto const toPlain = apart(*ours, *plain, 16);
            EXPECT_LE(toPlain.largest, 64);
            EXPECT_LT(toPlain.shareOver, 0.005);
            EXPECT_LT(apart(*ours, *fine, 16).shareOver, apart(*plain, *fine, 16).shareOver + 0.005);
        }
    }
}

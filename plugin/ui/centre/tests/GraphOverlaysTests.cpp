// The parameter gestures over the processor's real parameters and the grain
// and attack overlays.
#include "plugin/ui/centre/GraphOverlays.h"
#include "plugin/ui/centre/ParameterGesture.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using qw::ui::ApvtsParameterGesture;
using qw::ui::AttackOverlay;
using qw::ui::GrainOverlay;

TEST(ApvtsParameterGesture, MapsClampsAndIgnoresUnknownIds)
{
    qw::strata::AloftProcessor processor;
    auto& tree = processor.parameterState;
    ApvtsParameterGesture gesture(tree);
    qw::test::HostRecord host(processor);

    EXPECT_FLOAT_EQ(gesture.valueAtProportion("aloft.attack.threshold", 1.5f), 0.0f);
    EXPECT_FLOAT_EQ(gesture.valueAtProportion("aloft.attack.threshold", -0.2f), -60.0f);
    EXPECT_FLOAT_EQ(gesture.valueAtProportion("aloft.nothing", 0.7f), 0.7f);
    EXPECT_FLOAT_EQ(gesture.valueAtProportion("aloft.nothing", -0.2f), -0.2f);
    EXPECT_EQ(gesture.proportion("aloft.nothing"), 0.0f);

    qw::test::setPlainValue(tree, "aloft.attack.threshold", -30.0f);
    host.clear();
    gesture.begin("aloft.attack.threshold");
    gesture.setValue("aloft.attack.threshold", 12.0f);
    gesture.end("aloft.attack.threshold");
    EXPECT_FLOAT_EQ(qw::test::plainValue(tree, "aloft.attack.threshold"), 0.0f) << "12 on -60..0 sets 0";
    EXPECT_FLOAT_EQ(gesture.proportion("aloft.attack.threshold"), 1.0f);
    EXPECT_EQ(host.gestures(), "begin aloft.attack.threshold end aloft.attack.threshold");
    ASSERT_EQ(host.values("aloft.attack.threshold").size(), 1u);

    host.clear();
    gesture.begin("aloft.nothing");
    gesture.setValue("aloft.nothing", 3.0f);
    gesture.end("aloft.nothing");
    EXPECT_TRUE(host.events.empty());
}

// The gesture keeps the parameters it found: every id still reads its own
// parameter's value of the moment, asked with any string of its text, an
// unknown one in between, and after the gesture is pointed at another tree,
// that tree's.
TEST(ApvtsParameterGesture, EachIdReadsItsOwnParameterWhateverWasAskedBefore)
{
    qw::strata::AloftProcessor processor, other;
    auto& tree = processor.parameterState;
    ApvtsParameterGesture gesture(tree);
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            ids.add(ranged->getParameterID());
    ASSERT_GT(ids.size(), 10);
    for (int i = 0; i < ids.size(); ++i)
        tree.getParameter(ids[i])->setValueNotifyingHost(static_cast<float>((i * 37) % 101) / 100.0f);
    for (int pass = 0; pass < 2; ++pass)
        for (int i = ids.size(); --i >= 0;)
        {
            juce::String const asked(ids[i].toRawUTF8()); // text equal, another string
            EXPECT_EQ(gesture.proportion(asked), tree.getParameter(ids[i])->getValue()) << ids[i];
            EXPECT_EQ(gesture.proportion("aloft.nothing"), 0.0f);
        }
    // Asked again with the very strings it kept, as the graphs ask, after
    // every value moved.
    ApvtsParameterGesture same(tree);
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(same.proportion(ids[i]), tree.getParameter(ids[i])->getValue()) << ids[i];
    for (int i = 0; i < ids.size(); ++i)
        tree.getParameter(ids[i])->setValueNotifyingHost(static_cast<float>((i * 29) % 89) / 88.0f);
    for (int i = ids.size(); --i >= 0;)
        EXPECT_EQ(same.proportion(ids[i]), tree.getParameter(ids[i])->getValue()) << ids[i];
    for (int i = 0; i < ids.size(); ++i)
        other.parameterState.getParameter(ids[i])->setValueNotifyingHost(static_cast<float>((i * 53) % 97) / 96.0f);
    gesture.parameters = &other.parameterState;
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(gesture.proportion(ids[i]), other.parameterState.getParameter(ids[i])->getValue()) << ids[i];
}

TEST(ParameterDrag, EndsOnceAndOnlyWhenActive)
{
    qw::strata::AloftProcessor processor;
    ApvtsParameterGesture gesture(processor.parameterState);
    qw::test::HostRecord host(processor);
    qw::ui::ParameterDrag drag;
    drag.update(3.0f);
    drag.end();
    EXPECT_TRUE(host.events.empty()) << "an inactive drag sends nothing";
    drag.begin(&gesture, "aloft.attack.cooldown");
    drag.update(1.0f);
    drag.end();
    drag.end();
    drag.update(2.0f);
    EXPECT_EQ(host.gestures(), "begin aloft.attack.cooldown end aloft.attack.cooldown");
    EXPECT_EQ(host.values("aloft.attack.cooldown").size(), 1u);
}

TEST(GrainOverlay, PositionVariationBandIsThreeTimesTheVariationAndCapped)
{
    struct Case
    {
        float head, seconds, ms, lo, hi;
    };
    Case const cases[] = {
        { 0.5f, 5.0f, 500.0f, 0.2f, 0.8f },  // +-0.3
        { 0.5f, 5.0f, 2000.0f, 0.0f, 1.0f }, // +-1.2, capped to the whole width
        { 0.9f, 5.0f, 500.0f, 0.6f, 1.0f },
    };
    for (auto const& c : cases)
    {
        auto const [lo, hi] = GrainOverlay::variationBand(c.head, c.seconds, c.ms);
        EXPECT_NEAR(lo, c.lo, 1e-6f) << c.ms;
        EXPECT_NEAR(hi, c.hi, 1e-6f) << c.ms;
    }
    for (auto const& none : { GrainOverlay::variationBand(-1.0f, 5.0f, 500.0f), GrainOverlay::variationBand(0.5f, 0.0f, 500.0f),
                              GrainOverlay::variationBand(0.5f, 5.0f, 0.0f) })
        EXPECT_GT(none.first, none.second) << "no band";
}

TEST(GrainOverlay, DimmingStaysInsideTheArea)
{
    qw::test::FakeVisualSource fake;
    fake.state.captureSeconds.store(5.0f);
    std::atomic<float> variation { 500.0f };
    GrainOverlay overlay({}, &variation);
    auto const white = juce::Colours::white;
    for (float const head : { 0.5f, 0.95f })
    {
        fake.head = head;
        juce::Image image(juce::Image::ARGB, 340, 60, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.fillAll(white);
            overlay.paint(g, { 10.0f, 5.0f, 300.0f, 50.0f }, fake, nullptr);
        }
        EXPECT_TRUE(qw::test::inked(image, 15, 30, white)) << "dimmed left of the band";
        if (head == 0.5f)
        {
            EXPECT_TRUE(qw::test::inked(image, 10 + 285, 30, white)) << "dimmed right of the band";
            EXPECT_FALSE(qw::test::inked(image, 10 + 200, 30, white)) << "inside the band";
        }
        for (int x = 310; x < 340; ++x)
            ASSERT_FALSE(qw::test::inked(image, x, 30, white)) << "right of the area at " << x << ", head " << head;
        EXPECT_TRUE(qw::test::inked(image, 10 + static_cast<int>(300 * head), 30, white)) << "the read position";
    }
}

// A renderer without an amplitude axis, as the spectrogram is: it gets the
// grain windows as rectangles.
struct HighlightRecorder final : qw::ui::BufferRenderer
{
    void prepare(qw::ui::BufferSource const&) override {}
    void extend(qw::ui::BufferSource const&, int) override {}
    void commit() override {}
    void discardPending() override {}
    void paint(juce::Graphics&, juce::Rectangle<float>) override {}
    bool hasAmplitudeAxis() const override { return false; }
    void beginGrainHighlights(juce::Rectangle<float>) override { ++begun; }
    void endGrainHighlights(juce::Graphics&, juce::Rectangle<float>, juce::Colour) override { ++ended; }
    void paintGrainHighlight(juce::Graphics&, juce::Rectangle<float>, juce::Rectangle<float> grain, float /*opacity*/, juce::Colour,
                             float, float, float rate, int count) override
    {
        grains.push_back(grain);
        rates.push_back(rate);
        counts.push_back(count);
    }
    void setVisualTheme(qw::ui::VisualPalette const&, juce::Colour) override {}
    std::vector<juce::Rectangle<float>> grains;
    std::vector<float> rates;
    std::vector<int> counts;
    int begun = 0, ended = 0;
};

void oneGrain(qw::test::FakeVisualSource& fake, float position, float span, float rate, float phase)
{
    auto& s = fake.state;
    s.grainCount.store(1);
    s.grainPosition[0].store(position);
    s.grainSpan[0].store(span);
    s.grainRate[0].store(rate);
    s.grainPhase[0].store(phase);
    s.grainLevel[0].store(1.0f);
    s.grainGainLeft[0].store(1.0f);
    s.grainGainRight[0].store(0.0f);
    s.grainOffset[0].store(0.0f);
}

TEST(GrainOverlay, GrainBoxesAndReadPointers)
{
    qw::test::FakeVisualSource fake;
    GrainOverlay overlay({}, nullptr);
    juce::Image image(juce::Image::ARGB, 300, 60, true, juce::SoftwareImageType());
    juce::Rectangle<float> const area { 0.0f, 0.0f, 300.0f, 60.0f };

    // A span of 0.001 of 300 px is 0.3 px: drawn 1 px wide, centred.
    HighlightRecorder narrow;
    oneGrain(fake, 0.5f, 0.001f, 1.0f, 0.5f);
    {
        juce::Graphics g(image);
        overlay.paint(g, area, fake, &narrow);
    }
    ASSERT_EQ(narrow.grains.size(), 1u) << "the second channel has no gain";
    EXPECT_FLOAT_EQ(narrow.grains[0].getWidth(), 1.0f);
    EXPECT_FLOAT_EQ(narrow.grains[0].getX(), 149.5f);
    EXPECT_EQ(narrow.begun, 1);
    EXPECT_EQ(narrow.ended, 1);
    EXPECT_EQ(narrow.counts[0], 1);

    // A box 30 px wide from 135: at phase 0 a forward grain's pointer is at
    // its left end, a reversed grain's at its right end.
    struct Case
    {
        float rate;
        int column;
    };
    for (auto const c : { Case { 1.0f, 135 }, Case { -1.0f, 165 } })
    {
        HighlightRecorder r;
        oneGrain(fake, 0.5f, 0.1f, c.rate, 0.0f);
        image.clear(image.getBounds(), juce::Colours::white);
        {
            juce::Graphics g(image);
            overlay.paint(g, area, fake, &r);
        }
        ASSERT_EQ(r.grains.size(), 1u);
        EXPECT_FLOAT_EQ(r.grains[0].getX(), 135.0f);
        EXPECT_FLOAT_EQ(r.grains[0].getWidth(), 30.0f);
        EXPECT_FLOAT_EQ(r.rates[0], 1.0f) << "the highlight gets |rate|";
        EXPECT_TRUE(qw::test::inked(image, c.column, 10, juce::Colours::white, 4)) << c.rate;
        EXPECT_FALSE(qw::test::inked(image, 300 - c.column, 10, juce::Colours::white, 4)) << c.rate;
    }
}

// The read-pointer ticks through their layer against each drawn as its line:
// a lone tick is the same, ticks over each other (a centred grain's two
// windows put theirs on one spot) within a level or two.
TEST(GrainOverlay, LayeredReadPointerTicksDrawWhatTheirLinesDraw)
{
    struct Case
    {
        char const* name;
        int grains;
        float rightGain; // 0: one window, and one tick, a grain
        float areaHeight; // 50 puts the centre line on a pixel edge, 51 inside a row
        int mostApart;
    } const cases[] = {
        { "one tick, line on an edge", 1, 0.0f, 50.0f, 0 },
        { "one tick, line in a row", 1, 0.0f, 51.0f, 0 },
        { "three ticks apart", 3, 0.0f, 50.0f, 0 },
        { "a centred grain's two ticks", 1, 1.0f, 50.0f, 1 },
        { "three grains of two ticks", 3, 0.6f, 51.0f, 1 },
        { "stacked cloud", 24, 0.6f, 50.0f, 2 },
        { "stacked cloud, line in a row", 24, 0.6f, 51.0f, 2 },
    };
    juce::Colour const ground(0xff20242a);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        qw::test::FakeVisualSource fake;
        auto& s = fake.state;
        s.grainCount.store(c.grains);
        for (int i = 0; i < c.grains; ++i)
        {
            auto const k = static_cast<std::size_t>(i);
            bool const apart = c.grains < 8;
            s.grainPosition[k].store(apart ? 0.2f + 0.3f * static_cast<float>(i) : 0.5f + 0.0007f * static_cast<float>(i % 7));
            s.grainSpan[k].store(0.05f + 0.003f * static_cast<float>(i % 5));
            s.grainRate[k].store(i % 3 == 0 ? -1.0f : 1.0f);
            s.grainPhase[k].store(std::fmod(0.137f * static_cast<float>(i), 1.0f));
            s.grainLevel[k].store(0.4f + 0.05f * static_cast<float>(i % 9));
            s.grainGainLeft[k].store(1.0f);
            s.grainGainRight[k].store(i % 2 == 0 && c.rightGain > 0.0f ? 1.0f : c.rightGain);
            s.grainOffset[k].store(i % 4 == 0 ? 0.0f : 0.004f);
        }
        juce::Rectangle<float> const area { 10.0f, 5.0f, 300.0f, c.areaHeight };
        juce::Image images[2];
        for (bool const layered : { true, false })
        {
            GrainOverlay overlay({}, nullptr);
            overlay.layeredTicks = layered;
            auto& image = images[layered ? 0 : 1];
            image = juce::Image(juce::Image::ARGB, 330, 64, true, juce::SoftwareImageType());
            juce::Graphics g(image);
            g.fillAll(ground);
            overlay.paint(g, area, fake, nullptr);
        }
        int most = 0, apart = 0, ticked = 0;
        int const mid = static_cast<int>(area.getCentreY());
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 330; ++x)
            {
                auto const p = images[0].getPixelAt(x, y), q = images[1].getPixelAt(x, y);
                int const d = std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                         std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()) });
                most = std::max(most, d);
                apart += d > 0 ? 1 : 0;
                if (y == mid && p != images[0].getPixelAt(x, mid - 6))
                    ++ticked;
            }
        EXPECT_LE(most, c.mostApart);
        EXPECT_GE(ticked, std::min(c.grains, 3) * 2) << "the ticks show on the centre line";
        EXPECT_LT(apart, 12 * c.grains) << "only where ticks lie on each other";
    }
}

// The level traces rasterised into their layer against the renderer's
// strokes of the same paths: what a paint at one pixel per unit draws.
TEST(AttackOverlay, RasterisedTracesDrawWhatStrokedTracesDraw)
{
    struct Case
    {
        char const* name;
        std::function<std::array<float, 2>(int)> levels; // fast, slow at entry k
    };
    std::vector<Case> const cases {
        { "plucks: decays with a jump every 35 entries",
          [](int k) {
              float const e = 0.14f * std::pow(0.97f, static_cast<float>(k % 35));
              return std::array<float, 2> { e, 0.4f * e + 0.03f };
          } },
        { "flat levels", [](int) { return std::array<float, 2> { 0.25f, 0.1f }; } },
        { "a steep zigzag", [](int k) { return std::array<float, 2> { k % 2 == 0 ? 0.8f : 0.05f, k % 3 == 0 ? 0.3f : 0.1f }; } },
        { "from silence to full scale", [](int k) { return std::array<float, 2> { k < 500 ? 0.0f : 1.0f, static_cast<float>(k) / 999.0f }; } },
    };
    qw::test::FakeVisualSource source;
    source.threshold = 1.0f;
    juce::Rectangle<float> const area { 2.0f, 2.0f, 518.0f, 72.0f };
    juce::Image background(juce::Image::RGB, 522, 76, true, juce::SoftwareImageType());
    background.clear(background.getBounds(), qw::ui::Theme::galleryBackground());
    AttackOverlay overlay({});
    for (auto const& c : cases)
    {
        for (int k = 0; k < 1000; ++k)
        {
            auto const v = c.levels(k);
            source.gate[static_cast<std::size_t>(3 * k)] = v[0];
            source.gate[static_cast<std::size_t>(3 * k + 1)] = v[1];
            source.gate[static_cast<std::size_t>(3 * k + 2)] = k % 250 == 100 ? 1.0f : 0.0f;
        }
        std::array<juce::Image, 2> pictures { background.createCopy(), background.createCopy() };
        for (bool const rasterised : { true, false })
        {
            overlay.rasteriseTraces = rasterised;
            juce::Graphics g(pictures[rasterised ? 0 : 1]);
            // Twice: what one paint leaves in the layer must not show in the next.
            overlay.paint(g, area, source);
            g.fillAll(qw::ui::Theme::galleryBackground());
            overlay.paint(g, area, source);
        }
        int largest = 0;
        long total = 0, inked = 0;
        for (int y = 0; y < 76; ++y)
            for (int x = 0; x < 522; ++x)
            {
                auto const p = pictures[0].getPixelAt(x, y), q = pictures[1].getPixelAt(x, y);
                int const d = std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                         std::abs(p.getBlue() - q.getBlue()) });
                largest = std::max(largest, d);
                total += d;
                inked += q != background.getPixelAt(x, y) ? 1 : 0;
            }
        EXPECT_GT(inked, 500) << c.name;
        // Where partly covered pieces of a stroke overlap (at sharp joins)
        // the two may differ by some levels, along the trace by one or two
        // (up to 1.5 here); a stroke misplaced by a pixel or of another width
        // differs by tens.
        EXPECT_LE(largest, 32) << c.name;
        EXPECT_LE(static_cast<double>(total) / static_cast<double>(inked), 2.0) << c.name;
    }
}

// The threshold's dashes, drawn from their kept pictures, against the
// renderer's dashed lines of the same layout: the same pixels, on every paint
// and under a clip that cuts them.
TEST(AttackOverlay, ThresholdDashesDrawWhatTheirDashedLinesDraw)
{
    juce::Rectangle<float> const area { 2.0f, 2.0f, 518.0f, 72.0f };
    auto const ground = qw::ui::Theme::galleryBackground();
    // What lies under the line (a grid line, the cooldown's shade), which
    // the dashes' dark halo covers.
    juce::Colour const field(0xff5a6470);
    qw::ui::VisualPalette const palette {};
    float const dashes[] = { 3.5f, 2.8f };
    for (float const fraction : { 0.5f, 0.55f, 0.6180f, 0.9f })
        for (auto const clip : { juce::Rectangle<int>(0, 0, 522, 76), juce::Rectangle<int>(101, 0, 207, 76) })
        {
            qw::test::FakeVisualSource source;
            source.threshold = fraction * fraction; // levelFraction is the square root
            float const ty = area.getBottom() - fraction * area.getHeight();
            SCOPED_TRACE(testing::Message() << "line at " << ty << ", clip " << clip.toString());
            AttackOverlay overlay(palette);
            juce::Image reference(juce::Image::RGB, 522, 76, true, juce::SoftwareImageType());
            {
                juce::Graphics g(reference);
                g.fillAll(field);
                g.reduceClipRegion(clip);
                juce::Line<float> const line(area.getX(), ty, area.getRight(), ty);
                g.setColour(ground);
                g.drawDashedLine(line, dashes, 2, 2.4f);
                g.setColour(palette.reference);
                g.drawDashedLine(line, dashes, 2, 0.8f);
            }
            for (int paint = 0; paint < 2; ++paint)
            {
                juce::Image image(juce::Image::RGB, 522, 76, true, juce::SoftwareImageType());
                {
                    juce::Graphics g(image);
                    g.fillAll(field);
                    g.reduceClipRegion(clip);
                    overlay.paint(g, area, source);
                }
                int apart = 0, inked = 0;
                // The rows of the line (the silent traces lie at the bottom).
                for (int y = static_cast<int>(ty) - 3; y <= static_cast<int>(ty) + 3; ++y)
                    for (int x = 0; x < 522; ++x)
                    {
                        apart += image.getPixelAt(x, y) != reference.getPixelAt(x, y) ? 1 : 0;
                        inked += reference.getPixelAt(x, y) != field ? 1 : 0;
                    }
                EXPECT_EQ(apart, 0) << "paint " << paint;
                EXPECT_GT(inked, clip.getWidth() / 2) << "paint " << paint;
            }
        }
}

TEST(AttackOverlay, ThresholdLineLabelAndPlacement)
{
    EXPECT_EQ(AttackOverlay::thresholdLabel(1.0f), "Off");
    EXPECT_EQ(AttackOverlay::thresholdLabel(std::pow(10.0f, -60.0f / 20.0f)), "-60.0 dB");
    EXPECT_EQ(AttackOverlay::thresholdLabel(0.0f), "");
    EXPECT_FLOAT_EQ(AttackOverlay::levelFraction(1.0f), 1.0f) << "0 dB at the top";
    EXPECT_NEAR(AttackOverlay::levelFraction(0.001f), 0.0316f, 1e-4f);
    EXPECT_EQ(AttackOverlay::levelFraction(-1.0f), 0.0f);
    EXPECT_EQ(AttackOverlay::levelFraction(4.0f), 1.0f);

    juce::Rectangle<float> const area { 2.0f, 2.0f, 518.0f, 72.0f };
    float const f = 7.0f;
    float const bandTop = area.getBottom() - 11.9f - 2.1f;
    // A line near the bottom: the label stays above the axis band.
    auto const low = AttackOverlay::labelBox(area, area.getBottom() - 2.0f, f);
    ASSERT_FALSE(low.isEmpty());
    EXPECT_FLOAT_EQ(low.getBottom(), bandTop);
    EXPECT_FLOAT_EQ(low.getX(), 3.4f);
    // A line at the top: the label stays inside the area.
    auto const high = AttackOverlay::labelBox(area, area.getY(), f);
    EXPECT_FLOAT_EQ(high.getY(), area.getY());
    // In the middle it sits right above the line.
    auto const mid = AttackOverlay::labelBox(area, 40.0f, f);
    EXPECT_FLOAT_EQ(mid.getBottom(), 40.0f);
    EXPECT_TRUE(AttackOverlay::labelBox({ 0.0f, 0.0f, 100.0f, 15.0f }, 5.0f, f).isEmpty()) << "no room";
    // The box is as wide as its text needs ("-42.0 dB" at the theme's axis
    // size is wider than the least width), within the area.
    EXPECT_FLOAT_EQ(AttackOverlay::labelBox(area, 40.0f, f, 30.0f).getWidth(), 44.8f);
    EXPECT_FLOAT_EQ(AttackOverlay::labelBox(area, 40.0f, f, 60.0f).getWidth(), 62.8f);
}

}

namespace {

// The vertical distance from (px, py) to the polyline of a path, at px.
float distanceAt(juce::Path const& path, float px, float py)
{
    juce::Path::Iterator it(path);
    float lastX = 0.0f, lastY = 0.0f;
    float best = std::numeric_limits<float>::infinity();
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::lineTo && px >= lastX && px <= it.x1 && it.x1 > lastX)
            best = std::min(best, std::abs(lastY + (it.y1 - lastY) * (px - lastX) / (it.x1 - lastX) - py));
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
        {
            if (px == it.x1)
                best = std::min(best, std::abs(it.y1 - py));
            lastX = it.x1;
            lastY = it.y1;
        }
    }
    return best;
}

int pointsOf(juce::Path const& path)
{
    juce::Path::Iterator it(path);
    int n = 0;
    while (it.next())
        n += it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo;
    return n;
}

}

// A level trace keeps its ends and every point a stroke would show: each
// point left out lies within the tolerance of the line drawn in its place.
TEST(AttackOverlay, LevelTraceLeavesOutOnlyPointsOnTheLine)
{
    struct Case
    {
        char const* name;
        std::function<float(int)> level;
        int atMost; // points kept
        int atLeast;
    };
    Case const cases[] = {
        { "flat", [](int) { return 30.0f; }, 2, 2 },
        { "ramp", [](int k) { return 10.0f + 0.03f * static_cast<float>(k); }, 2, 2 },
        { "one spike", [](int k) { return k == 500 ? 5.0f : 40.0f; }, 5, 5 },
        { "decays", [](int k) { return 40.0f - 35.0f * std::exp(-static_cast<float>(k % 250) / 40.0f); }, 400, 8 },
        { "noise", [](int k) { return 20.0f + 10.0f * static_cast<float>((k * 7919) % 13) / 13.0f; }, 1000, 200 },
    };
    std::array<float, 1000> xs {}, ys {};
    for (auto const& c : cases)
    {
        for (int k = 0; k < 1000; ++k)
        {
            xs[static_cast<std::size_t>(k)] = 2.0f + static_cast<float>(k) * 518.0f / 999.0f;
            ys[static_cast<std::size_t>(k)] = c.level(k);
        }
        juce::Path path;
        AttackOverlay::addTrace(path, xs.data(), ys.data(), 1000, AttackOverlay::kTraceTolerance);
        int const kept = pointsOf(path);
        EXPECT_LE(kept, c.atMost) << c.name;
        EXPECT_GE(kept, c.atLeast) << c.name;
        auto const bounds = path.getBounds();
        EXPECT_FLOAT_EQ(bounds.getX(), xs.front()) << c.name;
        EXPECT_FLOAT_EQ(bounds.getRight(), xs.back()) << c.name;
        float worst = 0.0f;
        for (int k = 0; k < 1000; ++k)
            worst = std::max(worst, distanceAt(path, xs[static_cast<std::size_t>(k)], ys[static_cast<std::size_t>(k)]));
        EXPECT_LE(worst, AttackOverlay::kTraceTolerance + 1e-4f) << c.name;
    }
}

// A vertical or horizontal line filled as whole-pixel runs gives drawLine's
// pixels within two levels of 255 per channel (coverage one level apart,
// then the blend's rounding): at whole and fractional places, thin and
// thick, in either direction, clipped; any other line is drawLine's own.
// Its pixels do not depend on how the clip is kept, so a strip repainted
// alone equals the full picture.
TEST(DrawStraightLine, EqualsDrawLineWithinALevel)
{
    struct Case
    {
        char const* name;
        juce::Line<float> line;
        float thickness;
    };
    Case const cases[] = {
        { "grid line", { 88.3f, 2.0f, 88.3f, 74.0f }, 0.6f },
        { "grid line on a pixel edge", { 120.0f, 2.0f, 120.0f, 74.0f }, 0.6f },
        { "across two pixels", { 40.9f, 2.0f, 40.9f, 74.0f }, 0.6f },
        { "level line", { 2.0f, 31.17f, 520.0f, 31.17f }, 0.6f },
        { "tick", { 301.77f, 70.5f, 301.77f, 74.0f }, 0.8f },
        { "minor tick", { 17.25f, 71.9f, 17.25f, 74.0f }, 0.8f },
        { "halo of a handle", { 250.41f, 2.0f, 250.41f, 74.0f }, 2.5f },
        { "handle", { 250.41f, 2.0f, 250.41f, 74.0f }, 1.2f },
        { "mid axis halo", { 2.0f, 38.0f, 520.0f, 38.0f }, 2.2f },
        { "read pointer mark, backwards", { 333.6f, 38.0f, 330.6f, 38.0f }, 1.0f },
        { "upwards", { 77.7f, 60.3f, 77.7f, 10.1f }, 1.0f },
        { "fractional ends", { 5.5f, 10.37f, 5.5f, 50.61f }, 0.7f },
        { "diagonal", { 10.0f, 10.0f, 60.0f, 50.0f }, 1.0f },
    };
    juce::Colour const colours[] = { juce::Colour(0x59a0a8b4), juce::Colour(0xff16181c), juce::Colour(0xe6ff8040) };
    int const w = 540, h = 80;
    for (auto const& c : cases)
        for (auto const colour : colours)
            for (auto const clip : { juce::Rectangle<int>(0, 0, w, h), juce::Rectangle<int>(60, 20, 250, 30) })
            {
                juce::Image byPath(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
                juce::Image byRectangle(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
                for (auto* image : { &byPath, &byRectangle })
                {
                    juce::Graphics g(*image);
                    g.fillAll(juce::Colour(0xff2a3038));
                    g.reduceClipRegion(clip);
                    g.setColour(colour);
                    if (image == &byPath)
                        g.drawLine(c.line, c.thickness);
                    else
                        qw::ui::drawStraightLine(g, colour, c.line.getStartX(), c.line.getStartY(), c.line.getEndX(), c.line.getEndY(),
                                                 c.thickness);
                }
                int most = 0, inked = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        auto const p = byPath.getPixelAt(x, y), q = byRectangle.getPixelAt(x, y);
                        most = std::max({ most, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                          std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()) });
                        inked += p != juce::Colour(0xff2a3038);
                    }
                EXPECT_LE(most, 2) << c.name << ", clip " << clip.toString();

                // The same clip kept as an edge table (as a repaint of a region
                // that is not a list of rectangles keeps it) gives the same pixels.
                juce::Image underEdgeTable(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
                {
                    juce::Graphics g(underEdgeTable);
                    g.fillAll(juce::Colour(0xff2a3038));
                    juce::Path region;
                    region.addRectangle(clip.toFloat());
                    g.reduceClipRegion(region);
                    qw::ui::drawStraightLine(g, colour, c.line.getStartX(), c.line.getStartY(), c.line.getEndX(), c.line.getEndY(),
                                             c.thickness);
                }
                int apart = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        apart += underEdgeTable.getPixelAt(x, y) != byRectangle.getPixelAt(x, y);
                EXPECT_EQ(apart, 0) << c.name << ", clip " << clip.toString() << " as an edge table";
                if (clip.getWidth() == w)
                {
                    EXPECT_GT(inked, 0) << c.name;
                }
            }
}

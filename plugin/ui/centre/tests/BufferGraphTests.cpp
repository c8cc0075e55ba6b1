// The buffer graph's data, refresh and drawing geometry.
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qw::ui::Bank;
using qw::ui::BufferGraph;
using qw::ui::EnvelopeRenderer;
using qw::ui::EnvelopeScale;
using qw::ui::TimeWindow;

// An envelope renderer that counts what the graph asks of it.
struct Recorder final : qw::ui::BufferRenderer
{
    // Calls are forwarded to a real envelope renderer, so tests can read its shownFirst and
    // shownSecond columns while also counting how the graph drove it.
    EnvelopeRenderer inner { EnvelopeScale::linear, true };
    // Tests compare these counts before and after a refresh to tell which path the refresh took: a
    // full fill, an extension, a kept picture or a discarded read.
    int prepares = 0, extends = 0, commits = 0, discards = 0;
    // The start column of each extend call, in call order; a refresh that copies more keeps the
    // earlier columns and passes only where the new ones begin.
    std::vector<int> extendFrom;
    // -1 until the first prepare or extend; after that, the raw valid sample count of the last
    // source the graph handed over.
    int validSamples = -1;

    void prepare(qw::ui::BufferSource const& s) override
    {
        ++prepares;
        validSamples = s.rawValidSampleCount();
        inner.prepare(s);
    }
    void extend(qw::ui::BufferSource const& s, int from) override
    {
        ++extends;
        extendFrom.push_back(from);
        validSamples = s.rawValidSampleCount();
        inner.extend(s, from);
    }
    void commit() override
    {
        ++commits;
        inner.commit();
    }
    // Only the count changes; nothing is forwarded to the inner renderer here.
    void discardPending() override { ++discards; }
    void paint(juce::Graphics& g, juce::Rectangle<float> area) override { inner.paint(g, area); }
    void setVisualTheme(qw::ui::VisualPalette const& p, juce::Colour b) override { inner.setVisualTheme(p, b); }
};

// One row of the time-axis table: a window, a divisions token, and the ticks and labels it must
// produce.
struct AxisCase
{
    char const* name;
    // A tick at time t is expected at x = left + width * (origin + t) / span, so origin is the
    // number of seconds from the left edge to time zero.
    float span, origin;
    // Passed as the window's live anchor; in the live cases the tick at time 0 has an empty label.
    int live;
    // divisions is NaN when the case needs no grid.divisions token at all.
    float divisions; // NaN: token absent
    // times and labels must have the same length; each entry pairs a major tick with its text.
    std::vector<float> times;
    std::vector<char const*> labels;
};

TEST(BufferGraphTimeAxis, TicksAndLabelsFromTheWindowAndTheGridTokens)
{
    qw::test::TokensGuard guard;
    auto& scalars = qw::ui::Theme::sharedTokens().scalars;
    // With minor ticks turned off, every case can check that minorX stays empty.
    scalars["grid.minorTicks"] = 0.0f;
    float const absent = std::nanf("");
    AxisCase const cases[] = {
        { "live ten seconds", 10.0f, 10.0f, 1, 5.0f, { -10, -8, -6, -4, -2, 0 }, { "-10 s", "-8 s", "-6 s", "-4 s", "-2 s", "" } },
        { "absent divisions are five", 10.0f, 10.0f, 1, absent, { -10, -8, -6, -4, -2, 0 }, { "-10 s", "-8 s", "-6 s", "-4 s", "-2 s", "" } },
        { "half-second steps", 2.5f, 1.0f, 0, 5.0f, { -1, -0.5f, 0, 0.5f, 1, 1.5f },
          { "-1.0 s", "-0.5 s", "0.0 s", "0.5 s", "1.0 s", "1.5 s" } },
        { "one division", 10.0f, 10.0f, 0, 1.0f, { -10, 0 }, { "-10 s", "0 s" } },
        { "below one is one", 10.0f, 10.0f, 0, 0.5f, { -10, 0 }, { "-10 s", "0 s" } },
        { "3.7 is three", 10.0f, 10.0f, 0, 3.7f, { -10, -5, 0 }, { "-10 s", "-5 s", "0 s" } },
        { "the default capture in the built-in theme", 5.0f, 2.5f, 0, 6.0f, { -2, -1, 0, 1, 2 },
          { "-2 s", "-1 s", "0 s", "1 s", "2 s" } },
        { "the shortest capture: two decimals", 0.1f, 0.05f, 0, 6.0f, { -0.04f, -0.02f, 0, 0.02f, 0.04f },
          { "-0.04 s", "-0.02 s", "0.00 s", "0.02 s", "0.04 s" } },
    };
    // The x of 5 and the width of 830 are the same numbers as in the expected-position formula
    // below.
    juce::Rectangle<float> const area { 5.0f, 2.0f, 830.0f, 200.0f };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (std::isnan(c.divisions))
            scalars.erase("grid.divisions");
        else
            scalars["grid.divisions"] = c.divisions;
        // The field order is span, live anchor, origin; the last flag is set the same way in every
        // case.
        TimeWindow const window { c.span, c.live, c.origin, true };
        auto const axis = BufferGraph::makeTimeAxis(area, window);
        ASSERT_EQ(axis.majorX.size(), c.times.size());
        ASSERT_EQ(axis.labels.size(), c.labels.size());
        for (std::size_t k = 0; k < c.times.size(); ++k)
        {
            // Live ten seconds: the tick at -10 s is at 5 + 830 * 0 / 10 = 5, and the tick at 0 s
            // is at 5 + 830 = 835, the right edge.
            EXPECT_NEAR(axis.majorX[k], 5.0f + 830.0f * (c.origin + c.times[k]) / c.span, 1e-3f) << k;
            EXPECT_EQ(axis.labels[k], juce::String(c.labels[k])) << k;
        }
        EXPECT_TRUE(axis.minorX.empty());
    }

    // The built-in layout's frozen pane: ticks at x = 88, 254, 420, 586, 752.
    scalars["grid.divisions"] = 6.0f;
    // Span 5, origin 2.5 and six divisions give 1 s steps from -2 to 2; -2 s lands at 5 + 830 *
    // 0.5 / 5 = 88, and each later tick is 166 px further right.
    auto const frozen = BufferGraph::makeTimeAxis(area, { 5.0f, 0, 2.5f, true });
    std::vector<float> const expected { 88.0f, 254.0f, 420.0f, 586.0f, 752.0f };
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_FLOAT_EQ(frozen.majorX[k], expected[k]);
}

TEST(BufferGraphTimeAxis, MinorTicksFallBetweenTheMajorOnes)
{
    qw::test::TokensGuard guard;
    auto& scalars = qw::ui::Theme::sharedTokens().scalars;
    scalars["grid.divisions"] = 5.0f;
    scalars["grid.minorTicks"] = 4.0f;
    scalars["grid.minorLength"] = 3.0f;
    juce::Rectangle<float> const area { 0.0f, 0.0f, 1000.0f, 50.0f };
    // This gives 100 px per second with time zero at the right edge; five divisions give 2 s major
    // steps, and four minor ticks per step give 0.5 s spacing.
    auto const axis = BufferGraph::makeTimeAxis(area, { 10.0f, 1, 10.0f, true });
    // Every 0.5 s from -10 to 0 except the six major ticks of a 2 s step.
    ASSERT_EQ(axis.minorX.size(), 15u);
    // The first three minor ticks are at -9.5, -9 and -8.5 s, that is 50, 100 and 150 px; -8 s is
    // a major tick, so the next minor tick is at -7.5 s, or 250 px.
    EXPECT_FLOAT_EQ(axis.minorX[0], 50.0f);
    EXPECT_FLOAT_EQ(axis.minorX[1], 100.0f);
    EXPECT_FLOAT_EQ(axis.minorX[2], 150.0f);
    EXPECT_FLOAT_EQ(axis.minorX[3], 250.0f);
    // The length is read from the 3.0 token, but the axis reports 2.1.
    EXPECT_FLOAT_EQ(axis.minorLength, 2.1f);
}

TEST(BufferGraphTimeAxis, LevelLinesSitAtTheSquareRootOfTheirGain)
{
    qw::test::TokensGuard guard;
    auto& lists = qw::ui::Theme::sharedTokens().numberLists;
    // Without the token the graph uses its built-in list: -6, -12 and -24 dB.
    lists.erase("grid.levelsDb");
    // The built-in layout's input pane, inset by 2.
    juce::Rectangle<float> const area { 141.0f, 270.0f, 518.0f, 72.0f };
    auto const lines = BufferGraph::makeLevelLines(area);
    ASSERT_EQ(lines.size(), 3u);
    // The y is measured from the bottom at 342: -6 dB is a gain of 0.501, its square root is
    // 0.708, and 342 - 72 * 0.708 is about 291.
    EXPECT_NEAR(lines[0].y, 342.0f - 72.0f * 0.708f, 0.05f);
    EXPECT_NEAR(lines[0].y, 291.0f, 0.05f);
    // -12 dB: sqrt(0.251) = 0.501, so y is 342 - 36.1 = 305.9; -24 dB: sqrt(0.0631) = 0.251, so y
    // is 342 - 18.1 = 323.9.
    EXPECT_NEAR(lines[1].y, 305.9f, 0.05f);
    EXPECT_NEAR(lines[2].y, 323.9f, 0.05f);
    EXPECT_EQ(lines[0].label, "-6 dB");
    EXPECT_EQ(lines[2].label, "-24 dB");

    // The lines keep the list's order; labels round half away from zero, -100 dB sits on the
    // bottom edge and +3 dB is held at the top edge.
    lists["grid.levelsDb"] = { -6.5f, 6.5f, -100.0f, 3.0f };
    auto const rounded = BufferGraph::makeLevelLines(area);
    ASSERT_EQ(rounded.size(), 4u);
    EXPECT_EQ(rounded[0].label, "-7 dB") << "half away from zero";
    EXPECT_EQ(rounded[1].label, "7 dB");
    EXPECT_FLOAT_EQ(rounded[2].y, 342.0f) << "-100 dB at the bottom";
    EXPECT_FLOAT_EQ(rounded[3].y, 270.0f) << "above 0 dB at the top";

    // An explicit empty list gives no level lines at all, which is different from an absent token.
    lists["grid.levelsDb"] = {};
    EXPECT_TRUE(BufferGraph::makeLevelLines(area).empty());
}

TEST(BufferGraph, EmptyLevelListDrawsQuarterLines)
{
    qw::test::TokensGuard guard;
    qw::test::FakeVisualSource fake;
    BufferGraph graph(fake, Bank::input, std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
    // With showRenderer off, only the grid is painted, so any ink on the probed rows comes from
    // the lines.
    graph.setBounds(0, 0, 204, 104); // area (2, 2, 200, 100)
    graph.showRenderer = false;
    graph.refresh();
    auto const background = juce::Colour(0xfff8f9fb);
    struct Case
    {
        bool emptyList;
        int quarterY, levelY;
    };
    // -6 dB at 102 - 70.8; a quarter at 2 + 25.
    for (auto const c : { Case { true, 27, 31 }, Case { false, 27, 31 } })
    {
        auto& lists = qw::ui::Theme::sharedTokens().numberLists;
        if (c.emptyList)
            lists["grid.levelsDb"] = {};
        else
            lists.erase("grid.levelsDb");
        // The graph's timeAxis is cleared before each paint, after the token list has changed.
        graph.timeAxis.reset();
        auto const image = qw::test::paintedImage(graph, background);
        EXPECT_EQ(qw::test::inked(image, 60, c.quarterY, background, 4), c.emptyList) << c.emptyList;
        EXPECT_EQ(qw::test::inked(image, 60, c.levelY, background, 4), ! c.emptyList) << c.emptyList;
    }
}

// The input graph reads the live ring only while its levels are shown; turned
// on, it shows the ring as it is then, as a graph that always showed them.
TEST(BufferGraph, LevelsTurnedOnShowTheLiveRingAsItIsThen)
{
    qw::test::TokensGuard guard;
    qw::test::FakeVisualSource fake;
    auto const background = juce::Colour(0xfff8f9fb);
    BufferGraph hidden(fake, Bank::input, std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
    hidden.setBounds(0, 0, 204, 104);
    hidden.showRenderer = false;
    hidden.refresh();
    // The live ring holds (minimum, maximum) pairs, one per column; every pair is set to +-0.6
    // while the graph is not reading it.
    for (std::size_t k = 0; k < fake.live.size(); k += 2)
    {
        fake.live[k] = -0.6f;
        fake.live[k + 1] = 0.6f;
    }
    // This refresh happens while the levels are hidden; only the one after showRenderer is turned
    // on must pick up the loud ring.
    hidden.refresh();
    hidden.showRenderer = true;
    hidden.refresh();

    BufferGraph shown(fake, Bank::input, std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
    shown.setBounds(0, 0, 204, 104);
    shown.refresh();
    // Both graphs are painted on the same background and compared pixel by pixel; any difference
    // counts.
    auto const a = qw::test::paintedImage(hidden, background), b = qw::test::paintedImage(shown, background);
    int apart = 0;
    for (int y = 0; y < 104; ++y)
        for (int x = 0; x < 204; ++x)
            apart += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(apart, 0);
    // Square-root scale, not split: the centre is at 52 and 50 * sqrt(0.6) is about 38.7, so the
    // band reaches up to about y 13.3 and covers row 20.
    EXPECT_TRUE(qw::test::inked(a, 100, 20, background, 4)) << "the loud ring's band";
}

// A renderer whose trace covers the whole area.
struct Cover final : qw::ui::BufferRenderer
{
    void prepare(qw::ui::BufferSource const&) override {}
    void extend(qw::ui::BufferSource const&, int) override {}
    void commit() override {}
    void discardPending() override {}
    // The whole area is filled red, so any pixel under a label that is not red must come from the
    // label's plate.
    void paint(juce::Graphics& g, juce::Rectangle<float> area) override
    {
        g.setColour(juce::Colours::red);
        g.fillRect(area);
    }
    void setVisualTheme(qw::ui::VisualPalette const&, juce::Colour) override {}
};

// The level labels are drawn over the traces, on a plate of the pane's
// background: where a trace passes under "-24 dB" the label stays legible.
TEST(BufferGraph, LevelLabelsLieOverTheTraceOnAPlate)
{
    qw::test::TokensGuard guard;
    qw::ui::Theme::sharedTokens().numberLists.erase("grid.levelsDb");
    qw::test::FakeVisualSource fake;
    BufferGraph graph(fake, Bank::input, std::make_unique<Cover>());
    graph.setBounds(0, 0, 204, 104); // area (2, 2, 200, 100)
    graph.refresh();
    auto const background = juce::Colour(0xfff8f9fb);
    auto const image = qw::test::paintedImage(graph, background);
    auto const font = qw::ui::scaledAxisFont();
    juce::Rectangle<float> const area { 2.0f, 2.0f, 200.0f, 100.0f };
    for (auto const& line : BufferGraph::makeLevelLines(area))
    {
        // Inside the plate, left of the right-aligned text.
        float const x = area.getRight() - 1.4f - font.getStringWidthFloat(line.label) - 1.8f;
        float const y = line.y - font.getHeight() / 2.0f - 0.7f;
        auto const p = image.getPixelAt((int) x, (int) y);
        // Pure red has a green channel of 0 and the background's is 0xf9, so a green value above
        // 150 shows the plate covered the trace.
        EXPECT_GT(p.getGreen(), 150) << line.label << ": " << p.toDisplayString(true);
    }
}

// A gesture that reads one value for every parameter.
struct FixedValue final : qw::ui::ParameterGesture
{
    void begin(juce::String const&) override {}
    void setValue(juce::String const&, float) override {}
    void end(juce::String const&) override {}
    float proportion(juce::String const&) const override { return 0.0f; }
    // Every parameter the graph reads through the gesture gets the same value; the test sets that
    // value to place the cooldown line.
    float valueAtProportion(juce::String const&, float) const override { return value; }
    float value = 0.0f;
};

// The pixels wholly inside a label's plate, clear of its rounded corners.
juce::Rectangle<int> insideOf(juce::Rectangle<float> plate)
{
    // Rounding inward (ceil on the left and top, floor on the right and bottom) keeps only whole
    // pixels; the 2.1 horizontal inset stays clear of the corner rounding.
    return juce::Rectangle<int>::leftTopRightBottom((int) std::ceil(plate.getX() + 2.1f), (int) std::ceil(plate.getY()),
                                                    (int) std::floor(plate.getRight() - 2.1f), (int) std::floor(plate.getBottom()));
}

// Every label of the input graph is drawn after every line, on a plate that
// hides what lies under it: with the attack detector firing in every pixel
// column, the level traces sweeping through every row and the cooldown line
// (the grey "now" line) put across the label, its plate shows exactly what
// it shows when nothing fires and the line is elsewhere.
TEST(BufferGraph, EveryLabelLiesAboveEveryLineOnItsPlate)
{
    qw::test::TokensGuard guard;
    qw::ui::Theme::sharedTokens().numberLists.erase("grid.levelsDb");
    qw::test::FakeVisualSource fake;
    // The threshold is -42 dB as a linear gain, about 0.0079; its label below reads "-42.0 dB".
    fake.threshold = std::pow(10.0f, -42.0f / 20.0f);
    FixedValue fixed;
    BufferGraph graph(fake, Bank::input, std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
    graph.attackOverlay = std::make_unique<qw::ui::AttackOverlay>(graph.palette);
    graph.gesture = &fixed;
    graph.setBounds(0, 0, 404, 104); // area (2, 2, 400, 100)
    // Span 10, anchored live, origin 10: -10 s is at the left edge (x 2) and 0 s at the right edge
    // (x 402).
    graph.window = { 10.0f, 1, 10.0f, true };
    juce::Rectangle<float> const area { 2.0f, 2.0f, 400.0f, 100.0f };
    // The x of the cooldown line for a cooldown of c seconds is that of time -c.
    auto const cooldownAt = [&](float x) { return -((x - area.getX()) / area.getWidth() * 10.0f - 10.0f); };
    auto const paintWith = [&](bool firing, float lineX) {
        // The fake gate holds 1000 triples: the fast level, the slow level and the detector
        // output; the sweeps make the two levels cross every row.
        for (int k = 0; k < 1000; ++k)
        {
            auto const at = [&](int field) -> float& { return fake.gate[(std::size_t) (3 * k + field)]; };
            at(0) = (float) (k % 25) / 24.0f;        // the fast level sweeps from the bottom to the top
            at(1) = 1.0f - (float) (k % 40) / 39.0f; // the slow one from the top to the bottom
            // When firing, each entry is non-zero and the sign alternates; when quiet, every entry
            // is 0.
            at(2) = firing ? (k % 2 == 0 ? 1.0f : -1.0f) : 0.0f;
        }
        fixed.value = cooldownAt(lineX);
        graph.refresh();
        return qw::test::paintedImage(graph);
    };
    // This first paint fills levelTexts and timeTexts, which the label list below is taken from.
    paintWith(false, 0.0f); // lays the axis out

    struct Label
    {
        juce::String name;
        juce::Rectangle<float> plate;
    };
    std::vector<Label> labels;
    for (auto const& text : graph.levelTexts)
        labels.push_back({ "level label", text.plate });
    // Time texts with an empty flag are left out; in this live window that is the text at 0 s.
    for (auto const& text : graph.timeTexts)
        if (! text.empty)
            labels.push_back({ "time label", text.plate });
    auto const font = qw::ui::scaledAxisFont();
    // The threshold line's y is the fraction the overlay reports, counted up from the bottom; the
    // label box is built from that y the same way the overlay builds it.
    float const ty = area.getBottom() - qw::ui::AttackOverlay::levelFraction(fake.threshold) * area.getHeight();
    labels.push_back({ "-42.0 dB", qw::ui::AttackOverlay::labelBox(area, ty, font.getHeight(), font.getStringWidthFloat("-42.0 dB")) });
    ASSERT_EQ(labels.size(), 3u + 2u + 1u); // -6, -12 and -24 dB; -10 and -5 s; the threshold

    for (auto const& label : labels)
    {
        auto const inside = insideOf(label.plate);
        ASSERT_FALSE(inside.isEmpty()) << label.name;
        float const middle = label.plate.getCentreX();
        // In the quiet paint the cooldown line is moved 80 px toward the middle of the 400 px area
        // so it misses the plate; in the firing paint it goes right through the plate's centre.
        auto const quiet = paintWith(false, middle > 200.0f ? middle - 80.0f : middle + 80.0f);
        auto const firing = paintWith(true, middle);
        int struck = 0;
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
                struck += firing.getPixelAt(x, y) != quiet.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(struck, 0) << label.name << " at " << label.plate.toString() << " of " << inside.getWidth() * inside.getHeight()
                             << " pixels";
    }
}

TEST(BufferGraph, FillsOnlyFromACompleteReadAndExtendsWhileCopying)
{
    qw::test::FakeVisualSource fake;
    // Two channels of 240000 samples each: channel 0 is held at 0.5 and channel 1 at -0.25, so a
    // copied column shows 0.5 and one not yet copied shows 0.
    fake.setBank(2, 240000, [](int c, long i) { return c == 0 ? 0.5f : -0.25f + 0.0f * static_cast<float>(i); });
    // 2 of 5 s copied is 40 %; 0.4 * 512 = 204.8, which the graph rounds down to 204 columns.
    fake.freeze(5.0f, 2.0f);
    auto recorder = std::make_unique<Recorder>();
    auto& r = *recorder;
    BufferGraph graph(fake, Bank::frozen, std::move(recorder));
    graph.setBounds(0, 0, 300, 100);

    // 40 % copied: 204 of 512 columns.
    graph.refresh();
    ASSERT_TRUE(graph.hasCapture);
    EXPECT_EQ(graph.capturedColumns, 204);
    // Rounded up: 204 * 240000 / 512 is exactly 95625 samples.
    EXPECT_EQ(r.validSamples, (204 * 240000 + 511) / 512);
    EXPECT_EQ(r.inner.shownFirst[203].second, 0.5f);
    EXPECT_EQ(r.inner.shownFirst[204].second, 0.0f);
    // A frozen capture sets the window to the capture length, with no live anchor.
    EXPECT_EQ(graph.window.spanSeconds, 5.0f);
    EXPECT_EQ(graph.window.liveAnchor, 0);

    // Nothing new copied: nothing read. More copied: only the new columns.
    int const reads = fake.reads;
    graph.refresh();
    EXPECT_EQ(fake.reads, reads);
    // 3 of 5 s is 307.2 columns, so 307; the renderer is extended from column 204 rather than
    // prepared again.
    fake.state.copiedSeconds.store(3.0f);
    graph.refresh();
    ASSERT_EQ(r.extendFrom, std::vector<int> { 204 });
    EXPECT_EQ(graph.capturedColumns, 307);
    EXPECT_EQ(r.prepares, 1);

    // An odd generation, and a change during the read, keep the picture.
    int const commits = r.commits;
    // Both reads are thrown away: generation 3 because it is odd, and generation 4 because it
    // changes from 4 to 6 during the read.
    fake.generation = 3;
    graph.refresh();
    fake.generation = 4;
    fake.duringRead = [&] { fake.generation += 2; };
    graph.refresh();
    EXPECT_EQ(r.commits, commits);
    EXPECT_EQ(r.discards, 2);
    EXPECT_TRUE(graph.hasCapture);
    // The picture and generation 2 from the last complete read are kept, so column 300 still shows
    // 0.5.
    EXPECT_EQ(graph.capturedGeneration, 2);
    EXPECT_EQ(r.inner.shownFirst[300].second, 0.5f);

    // A read refused for good keeps the last picture too.
    fake.duringRead = nullptr;
    // A refused read leaves commits and prepares unchanged, however many refreshes follow.
    fake.refuse = true;
    for (int i = 0; i < 3; ++i)
        graph.refresh();
    EXPECT_EQ(r.commits, commits);
    EXPECT_EQ(r.inner.shownFirst[300].second, 0.5f);

    // Once reads hold again the new capture is filled whole.
    fake.refuse = false;
    // The next refresh fills generation 6 with a single commit; prepares reaches 3 with no calls
    // from the three refused reads.
    graph.refresh();
    EXPECT_EQ(r.commits, commits + 1);
    EXPECT_EQ(r.prepares, 3) << "refused reads never reach the renderer";
    EXPECT_EQ(graph.capturedGeneration, fake.generation);
}

TEST(BufferGraph, ARendererChangeRefillsAtOnce)
{
    qw::test::FakeVisualSource fake;
    // One channel at 0.5, frozen with the whole second already copied.
    fake.setBank(1, 51200, [](int, int) { return 0.5f; });
    fake.freeze(1.0f, 1.0f);
    BufferGraph graph(fake, Bank::frozen, std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true));
    graph.refresh();
    auto next = std::make_unique<Recorder>();
    auto& r = *next;
    // For a frozen bank, setRenderer fills the new renderer straight away: one prepare, one
    // commit, and the last column already shows the audio.
    graph.setRenderer(std::move(next));
    EXPECT_EQ(r.prepares, 1);
    EXPECT_EQ(r.commits, 1);
    EXPECT_TRUE(graph.hasCapture);
    EXPECT_EQ(r.inner.shownFirst[511].second, 0.5f);

    // The input graph's renderer waits for the next refresh.
    BufferGraph input(fake, Bank::input, std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
    input.refresh();
    auto later = std::make_unique<Recorder>();
    auto& l = *later;
    input.setRenderer(std::move(later));
    EXPECT_EQ(l.prepares, 0);
    EXPECT_FALSE(input.hasCapture);
    input.refresh();
    EXPECT_EQ(l.prepares, 1);
}

TEST(BufferGraph, PreviewOfTheCaptureWindowWhileLive)
{
    qw::strata::AloftProcessor processor;
    auto& tree = processor.parameterState;
    qw::ui::ApvtsParameterGesture gesture(tree);
    qw::test::FakeVisualSource fake;
    BufferGraph graph(fake, Bank::frozen, std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true));
    graph.refresh();
    // Without a gesture the parameters cannot be read, so the window keeps its 10 s span.
    EXPECT_EQ(graph.window.spanSeconds, 10.0f) << "no gesture: the preview is not updated";

    graph.gesture = &gesture;
    struct Case
    {
        float length, offset, origin;
    };
    // The offset moves the time zero: -L/2 to the right edge, +L/2 to the left.
    for (auto const c : { Case { 4.0f, -2.0f, 4.0f }, Case { 4.0f, 2.0f, 0.0f }, Case { 4.0f, 0.0f, 2.0f }, Case { 4.0f, -5.0f, 4.0f } })
    {
        qw::test::setPlainValue(tree, "aloft.capture.length", c.length);
        qw::test::setPlainValue(tree, "aloft.capture.offset", c.offset);
        graph.refresh();
        EXPECT_NEAR(graph.window.spanSeconds, c.length, 1e-3f);
        EXPECT_NEAR(graph.window.originSeconds, c.origin, 1e-3f) << c.offset;
        EXPECT_EQ(graph.window.liveAnchor, 0);
    }
}

TEST(BufferGraph, MovementHandlesArePulledInsideTheCapture)
{
    qw::strata::AloftProcessor processor;
    auto& tree = processor.parameterState;
    qw::ui::ApvtsParameterGesture gesture(tree);
    qw::test::FakeVisualSource fake;
    // By xOf below, time zero is 1 s from the left edge of the 5 s capture, so the capture runs
    // from -1000 to 4000 ms across 500 px.
    fake.freeze(5.0f, 5.0f, 1.0f);
    // A graph with no renderer still lays out its handles.
    BufferGraph graph(fake, Bank::frozen, nullptr);
    graph.setBounds(0, 0, 504, 104);
    auto const area = graph.drawArea();
    EXPECT_TRUE(graph.movementMarkers(area).empty()) << "no gesture, no handles";

    graph.gesture = &gesture;
    // In mode 1 there are four handles; the start at -4000 ms is pulled in to -1000 ms, the
    // capture's first moment.
    qw::test::setPlainValue(tree, "aloft.movement.mode", 1.0f);
    qw::test::setPlainValue(tree, "aloft.movement.centre", 3000.0f);
    qw::test::setPlainValue(tree, "aloft.movement.width", 2500.0f);
    qw::test::setPlainValue(tree, "aloft.movement.start", -4000.0f);
    auto const markers = graph.movementMarkers(area);
    ASSERT_EQ(markers.size(), 4u);
    auto const xOf = [&](float ms) { return 2.0f + (ms / 1000.0f + 1.0f) / 5.0f * 500.0f; };
    EXPECT_EQ(markers[0].kind, BufferGraph::MovementMarker::start);
    EXPECT_FLOAT_EQ(markers[0].x, xOf(-1000.0f)) << "the start is limited to the capture";
    EXPECT_EQ(markers[1].kind, BufferGraph::MovementMarker::centre);
    EXPECT_FLOAT_EQ(markers[1].x, xOf(3000.0f));
    // The handle y is the area's top 2, plus half of the 100 px height, plus 7.
    EXPECT_FLOAT_EQ(markers[1].y, 2.0f + 50.0f + 7.0f);
    EXPECT_EQ(markers[2].kind, BufferGraph::MovementMarker::widthLow);
    // A width of 2500 around 3000 would run from 1750 to 4250; the capture ends at 4000, and both
    // edges come out at 3000 -+ 1000.
    EXPECT_FLOAT_EQ(markers[2].valueMs, 2000.0f);
    EXPECT_EQ(markers[3].kind, BufferGraph::MovementMarker::widthHigh);
    EXPECT_FLOAT_EQ(markers[3].valueMs, 4000.0f);
    EXPECT_FLOAT_EQ(markers[3].x, xOf(4000.0f));

    // Mode 0 gives two handles, start and target.
    qw::test::setPlainValue(tree, "aloft.movement.mode", 0.0f);
    auto const approach = graph.movementMarkers(area);
    ASSERT_EQ(approach.size(), 2u);
    EXPECT_EQ(approach[1].kind, BufferGraph::MovementMarker::target);

    // Hits: the nearest handle within 9 px; the start handle along its line
    // in the upper half.
    EXPECT_EQ(graph.hitMovementMarker(area, { approach[1].x + 8.0f, approach[1].y }).kind, BufferGraph::MovementMarker::target);
    EXPECT_EQ(graph.hitMovementMarker(area, { approach[1].x + 10.0f, approach[1].y }).kind, BufferGraph::MovementMarker::none);
    EXPECT_EQ(graph.hitMovementMarker(area, { approach[0].x + 6.0f, 40.0f }).kind, BufferGraph::MovementMarker::start);
    EXPECT_EQ(graph.hitMovementMarker(area, { approach[0].x + 6.0f, 60.0f }).kind, BufferGraph::MovementMarker::none);
}

// The real engine captures 5 s of noise while the graph follows it refresh by
// refresh: the columns it extended end equal to one fill of the finished bank.
TEST(BufferGraph, FollowingARealCaptureEndsAsOneFillOfTheBank)
{
    qw::strata::AloftProcessor processor;
    // Stereo at 48 kHz in blocks of 512; the 200 blocks played before the freeze give the engine
    // about 2.1 s of history.
    processor.setPlayConfigDetails(2, 2, 48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    auto const& engine = *processor.getAloftVisualSource();
    BufferGraph graph(engine, Bank::frozen, std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true));
    graph.setBounds(0, 0, 400, 120);

    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    long clock = 0;
    auto play = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample(c, i, 0.5f * std::sin(0.001f * static_cast<float>(clock + i) * static_cast<float>(1 + c)) * ((clock / 4800) % 3 == 0 ? 1.0f : 0.3f));
        clock += 512;
        processor.processBlock(block, midi);
    };
    for (int i = 0; i < 200; ++i)
        play();
    qw::test::setPlainValue(processor.parameterState, "aloft.freeze", 1.0f);
    std::vector<int> columns;
    auto const& state = *engine.visualState();
    for (int i = 0; i < 2000; ++i)
    {
        // A snapshot is requested before every block, so each refresh can see how far the copy has
        // got.
        engine.requestVisualSnapshot();
        play();
        graph.refresh();
        // Each distinct captured column count is recorded, giving the steps the graph extended
        // through.
        if (graph.hasCapture && (columns.empty() || columns.back() != graph.capturedColumns))
            columns.push_back(graph.capturedColumns);
        // The loop stops once the engine reports frozen and all 512 columns are on screen.
        if (state.freezeState.load() != 0 && graph.capturedColumns == 512)
            break;
    }
    ASSERT_FALSE(columns.empty());
    ASSERT_EQ(columns.back(), 512);
    EXPECT_GT(columns.size(), 3u) << "the capture was followed while it was copied";

    auto const* followed = dynamic_cast<EnvelopeRenderer*>(graph.renderer.get());
    auto const first = followed->shownFirst;
    auto const second = followed->shownSecond;
    // A fresh renderer is filled from the finished bank in a single prepare, so its columns must
    // match the ones built up by the extends.
    graph.setRenderer(std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true));
    auto const* refilled = dynamic_cast<EnvelopeRenderer*>(graph.renderer.get());
    ASSERT_TRUE(graph.hasCapture);
    EXPECT_EQ(refilled->shownFirst, first);
    EXPECT_EQ(refilled->shownSecond, second);
    float peak = 0.0f;
    for (auto const& c : first)
        peak = std::max(peak, c.second);
    // A peak above 0.1 shows that the two equal pictures really hold audio.
    EXPECT_GT(peak, 0.1f);
}

}

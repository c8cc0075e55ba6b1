// The captured and live sources and the envelope renderer.
#include "plugin/ui/centre/BufferSources.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using qw::dsp::CapturedBankView;
using qw::ui::EnvelopeRenderer;
using qw::ui::EnvelopeScale;
using qw::ui::detail::CapturedSource;
using qw::ui::detail::LiveSource;

// Each test's source is built from the fake's current bank, so calling setBank again changes what
// later views read.
CapturedBankView viewOf(qw::test::FakeVisualSource const& s)
{
    return s.bankView();
}

// From the cases: samples / 512 rounded down, at least 1 and at most 64; 5120 gives 10, and 33279
// gives 64.999, which becomes 64.
TEST(CapturedSource, ProbesPerColumnFollowTheBankLength)
{
    struct Case
    {
        int samples;
        int probes;
    };
    // 480000 / 512 = 937.5 samples a column, capped at 64 probes; 100
    // samples give columns 0.195 samples wide, one probe each.
    for (auto const c : { Case { 480000, 64 }, Case { 100, 1 }, Case { 512 * 10, 10 }, Case { 512 * 64 + 511, 64 } })
        EXPECT_EQ(CapturedSource::probesPerColumn(c.samples), c.probes) << c.samples;
}

TEST(CapturedSource, ColumnsSpanTheirSamplesAndClampAtZero)
{
    qw::test::FakeVisualSource fake;
    // 10 s at 48 kHz: column 3 covers samples 2812.5 .. 3750, probed every
    // 14.6 samples; a burst at 3700..3719 lies inside it and one at
    // 3760..3779 in column 4.
    fake.setBank(1, 480000, [](int, int i) { return i >= 3700 && i < 3720 ? 0.9f : (i >= 3760 && i < 3780 ? -0.7f : 0.0f); });
    // The second argument is the number of valid columns; 512 marks the whole bank as copied.
    CapturedSource const s(viewOf(fake), 512);
    EXPECT_EQ(s.columnCount(), 512);
    auto const c3 = s.column(3);
    // Column 3 contains only the positive burst, so its minimum is clamped to 0 and its maximum is
    // 0.9; column 4 contains only the negative burst.
    EXPECT_EQ(c3.first, 0.0f);
    EXPECT_EQ(c3.second, 0.9f);
    auto const c4 = s.column(4);
    EXPECT_EQ(c4.first, -0.7f);
    EXPECT_EQ(c4.second, 0.0f);

    // A signal positive throughout still has a minimum of 0.
    fake.setBank(2, 5120, [](int c, int i) { return c == 0 ? 0.4f + 0.0001f * (i % 10) : 0.2f; });
    CapturedSource const positive(viewOf(fake), 512);
    auto const column = positive.column(7);
    EXPECT_EQ(column.first, 0.0f);
    EXPECT_NEAR(column.second, 0.5f * (0.4009f + 0.2f), 1e-4f) << "the mean of the two channels";
    EXPECT_NEAR(positive.channelColumn(0, 7).second, 0.4009f, 1e-4f);
    EXPECT_NEAR(positive.channelColumn(1, 7).second, 0.2f, 1e-6f);
    // Channel indices outside 0..count-1 are clamped: 5 reads channel 1 and -1 reads channel 0.
    EXPECT_NEAR(positive.channelColumn(5, 7).second, 0.2f, 1e-6f) << "clamped to the second channel";
    EXPECT_NEAR(positive.channelColumn(-1, 7).second, 0.4009f, 1e-4f);
    EXPECT_EQ(positive.rawChannelCount(), 2);
}

TEST(CapturedSource, OnlyValidColumnsAndSamplesHoldAudio)
{
    qw::test::FakeVisualSource fake;
    fake.setBank(1, 5120, [](int, int) { return 0.5f; });
    // With 256 of 512 columns valid, only the first half of the bank (2560 samples) holds audio;
    // columns and positions past that read as zero.
    CapturedSource const half(viewOf(fake), 256);
    EXPECT_EQ(half.column(255).second, 0.5f);
    EXPECT_EQ(half.column(256), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(half.column(511), std::make_pair(0.0f, 0.0f));
    // sampleAt takes a fraction 0..1 of the bank; 0.5 is the first sample past the valid half, and
    // positions outside 0..1 read 0.
    EXPECT_EQ(half.sampleAt(0.25f), 0.5f);
    EXPECT_EQ(half.sampleAt(0.5f), 0.0f);
    EXPECT_EQ(half.sampleAt(1.0f), 0.0f);
    EXPECT_EQ(half.sampleAt(-0.1f), 0.0f);
    EXPECT_EQ(half.rawValidSampleCount(), 2560);
    // One valid column of a 5120-sample bank covers 5120 / 512 = 10 samples.
    EXPECT_EQ(CapturedSource(viewOf(fake), 1).rawValidSampleCount(), 10);

    // Banks of 0 or 1 sample, and no buffer at all, give (0, 0) columns.
    for (int n : { 0, 1 })
    {
        fake.setBank(2, n, [](int, int) { return 0.8f; });
        CapturedSource const tiny(viewOf(fake), 512);
        EXPECT_EQ(tiny.column(0), std::make_pair(0.0f, 0.0f)) << n;
        EXPECT_EQ(tiny.channelColumn(1, 0), std::make_pair(0.0f, 0.0f)) << n;
    }
    // A default view has no buffer; every read still returns zero rather than failing.
    CapturedSource const none(CapturedBankView {}, 512);
    EXPECT_FALSE(none.hasRawSamples());
    EXPECT_EQ(none.column(0), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(none.sampleAt(0.5f), 0.0f);
}

TEST(CapturedSource, ABankAcrossTheBufferEndReadsWithoutAGap)
{
    // 512 samples ending at index 200 of a 1000-sample ring: 688..999 then
    // 0..199, one probe a column, every one of them on the bank.
    qw::test::FakeVisualSource fake;
    // The ring is 0.8 exactly where the bank lies and 0 everywhere else, so any column reading
    // outside the bank would show a 0 maximum.
    fake.setBank(1, 1000, [](int, int i) { return i >= 688 || i < 200 ? 0.8f : 0.0f; });
    auto view = viewOf(fake);
    view.length = 512;
    // With the three-argument form, 200 is the index where the bank ends; 312 samples from
    // 688..999 plus 200 from 0..199 make up the 512.
    CapturedSource const wrapped(view, 200, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(wrapped.column(i), std::make_pair(0.0f, 0.8f)) << "column " << i;
    EXPECT_EQ(wrapped.sampleAt(0.0f), 0.8f);
    EXPECT_EQ(wrapped.sampleAt(0.999f), 0.8f);
}

// A block read gives every sample bit for bit as channelSampleAt does:
// banks that fill their buffer or wrap around its end, offsets that make
// positions fall between samples, partly copied banks, positions before
// and past the bank, both channels and a channel past the last.
TEST(CapturedSource, BlockReadsEqualSampleBySampleReads)
{
    struct Case
    {
        char const* name;
        int ring, length, end, valid, channels;
    };
    Case const cases[] = {
        { "whole buffer, 10 s at 96 kHz", 960000, 960000, 960000, 512, 2 },
        { "a bank across the buffer end", 100003, 77777, 1234, 512, 2 },
        { "part copied", 480000, 480000, 480000, 205, 2 },
        { "mono", 48000, 48000, 48000, 300, 1 },
    };
    for (auto const& c : cases)
    {
        qw::test::FakeVisualSource fake;
        fake.setBank(c.channels, c.ring, [](int ch, int i) {
            // A multiplicative hash of the index and channel, whose top 24 bits are mapped to [-1,
            // 1), so neighbouring samples differ and any offset error shows.
            auto x = static_cast<std::uint32_t>(i * 2 + ch) * 2654435761u;
            return static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
        });
        auto view = viewOf(fake);
        view.length = c.length;
        CapturedSource const source(view, c.end, c.valid);
        // Dividing sample positions by this count turns them into the fractions channelSampleAt
        // takes.
        float const total = static_cast<float>(source.rawSampleCount());
        // The ranges cover: starting before the bank, the exact bank, straddling its end, and a
        // short run inside it; channel 5 is past the last channel.
        for (int channel : { 0, 1, 5 })
            for (auto const& [first, count] : { std::pair { -3000LL, 9000 }, std::pair { 0LL, c.length },
                                               std::pair { c.length - 4097LL, 8192 }, std::pair { 17LL, 3 } })
            {
                std::vector<float> block(static_cast<std::size_t>(count));
                source.channelSamples(channel, first, count, block.data());
                for (int j = 0; j < count; ++j)
                {
                    float const one = source.channelSampleAt(channel, static_cast<float>(first + j) / total);
                    // memcmp compares bit patterns, so even a sign-of-zero difference between the
                    // two reads would fail.
                    ASSERT_EQ(std::memcmp(&block[static_cast<std::size_t>(j)], &one, sizeof one), 0)
                        << c.name << " channel " << channel << " sample " << first + j;
                }
            }
    }
}

TEST(LiveSource, ColumnsArePairsOldestFirstClampedToTheRing)
{
    // 2000 floats make 1000 (minimum, maximum) pairs, oldest first.
    std::array<float, 2000> ring {};
    ring[0] = -0.1f;
    ring[1] = 0.2f;
    ring[1998] = -0.3f;
    ring[1999] = 0.4f;
    LiveSource const live(ring);
    EXPECT_EQ(live.columnCount(), 1000);
    // Column -5 clamps to the first pair and column 4000 to the last.
    EXPECT_EQ(live.column(-5), std::make_pair(-0.1f, 0.2f));
    EXPECT_EQ(live.column(999), std::make_pair(-0.3f, 0.4f));
    EXPECT_EQ(live.column(4000), std::make_pair(-0.3f, 0.4f));
    EXPECT_FALSE(live.hasRawSamples());
    EXPECT_EQ(live.sampleRate(), 48000.0);
}

TEST(EnvelopeRenderer, ExtendKeepsTheColumnsShownBeforeIt)
{
    qw::test::FakeVisualSource fake;
    fake.setBank(2, 5120, [](int, int) { return 0.5f; });
    EnvelopeRenderer r(EnvelopeScale::linear, true);
    // Columns 0..99 are filled from the 0.5 bank and committed; the bank then changes to 0.9
    // before the extension.
    r.prepare(CapturedSource(viewOf(fake), 100));
    r.commit();
    fake.setBank(2, 5120, [](int, int) { return 0.9f; });
    r.extend(CapturedSource(viewOf(fake), 300), 100);
    // Until the commit, the shown arrays still hold the first fill.
    ASSERT_EQ(r.shownFirst.size(), 512u) << "nothing shows before the commit";
    EXPECT_EQ(r.shownFirst[99].second, 0.5f);
    r.commit();
    for (int i : { 0, 99 })
        EXPECT_EQ(r.shownFirst[static_cast<std::size_t>(i)].second, 0.5f) << i;
    for (int i : { 100, 299 })
        EXPECT_EQ(r.shownSecond[static_cast<std::size_t>(i)].second, 0.9f) << i;
    // Column 300 lies past the 300 valid columns, so it stays at 0.
    EXPECT_EQ(r.shownFirst[300].second, 0.0f);
}

TEST(EnvelopeRenderer, SquareRootScaleDrawsAQuarterAtHalfTheHalfHeight)
{
    struct Case
    {
        EnvelopeScale scale;
        float expected; // offset of 0.25 in a drawing 100 high
    };
    for (auto const c : { Case { EnvelopeScale::squareRoot, 25.0f }, Case { EnvelopeScale::linear, 12.5f } })
    {
        EnvelopeRenderer r(c.scale, false);
        // Square root: sqrt(0.25) = 0.5 of the 50 px half height is 25; linear: 0.25 * 50 = 12.5;
        // a value of 4 is held to 50.
        EXPECT_FLOAT_EQ(r.offset(0.25f, 100.0f), c.expected);
        EXPECT_FLOAT_EQ(r.offset(-0.25f, 100.0f), -c.expected);
        EXPECT_FLOAT_EQ(r.offset(4.0f, 100.0f), 50.0f) << "limited to the half height";

        // A constant band of +-0.25 over 200 x 100 pixels: inked from the
        // zero line up to the offset, not beyond.
        std::array<float, 2000> ring {};
        for (int k = 0; k < 1000; ++k)
        {
            ring[static_cast<std::size_t>(2 * k)] = -0.25f;
            ring[static_cast<std::size_t>(2 * k + 1)] = 0.25f;
        }
        r.prepare(LiveSource(ring));
        r.commit();
        juce::Image image(juce::Image::ARGB, 200, 100, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::white);
            r.paint(g, { 0.0f, 0.0f, 200.0f, 100.0f });
        }
        // Square root: row 27 must be inked and row 23 must not; rows 73 and 77 mirror them below
        // the centre.
        int const inside = static_cast<int>(50.0f - c.expected) + 2;
        int const outside = static_cast<int>(50.0f - c.expected) - 2;
        EXPECT_TRUE(qw::test::inked(image, 100, inside, juce::Colours::white));
        EXPECT_TRUE(qw::test::inked(image, 100, 100 - inside, juce::Colours::white));
        EXPECT_FALSE(qw::test::inked(image, 100, outside, juce::Colours::white));
        EXPECT_FALSE(qw::test::inked(image, 100, 100 - outside, juce::Colours::white));
    }
}

TEST(EnvelopeRenderer, OneColumnIsABarAtTheLeftEdge)
{
    struct One final : qw::ui::BufferSource
    {
        int columnCount() const override { return 1; }
        std::pair<float, float> column(int) const override { return { -0.5f, 0.5f }; }
        bool hasRawSamples() const override { return false; }
        int rawSampleCount() const override { return 0; }
        float sampleAt(float) const override { return 0.0f; }
    };
    for (bool split : { false, true })
    {
        EnvelopeRenderer r(EnvelopeScale::linear, split);
        r.prepare(One {});
        r.commit();
        // One column is drawn at the area's left edge with zero width; 0.5 of the 50 px half
        // height puts the top at 25, and the path reaches 75 when mirrored but only the centre at
        // 50 when split.
        r.rebuildPaths({ 10.0f, 0.0f, 200.0f, 100.0f });
        auto const bounds = r.firstPath.getBounds();
        EXPECT_FLOAT_EQ(bounds.getX(), 10.0f) << split;
        EXPECT_FLOAT_EQ(bounds.getWidth(), 0.0f) << split;
        EXPECT_FLOAT_EQ(bounds.getY(), 25.0f) << split;
        EXPECT_FLOAT_EQ(bounds.getBottom(), split ? 50.0f : 75.0f) << split;
    }
}

TEST(EnvelopeRenderer, NonFiniteSamplesDrawFinitePaths)
{
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    qw::test::FakeVisualSource fake;
    // Every fourth sample repeats the same pattern: NaN, +inf or -inf by channel, -inf, then 0.3.
    fake.setBank(2, 4096, [&](int c, int i) {
        switch (i % 4)
        {
            case 0: return nan;
            case 1: return c == 0 ? inf : -inf;
            case 2: return -inf;
            default: return 0.3f;
        }
    });
    for (bool split : { false, true })
    {
        EnvelopeRenderer r(EnvelopeScale::linear, split);
        r.prepare(CapturedSource(viewOf(fake), 512));
        r.commit();
        juce::Image image(juce::Image::ARGB, 300, 80, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        r.paint(g, { 0.0f, 0.0f, 300.0f, 80.0f });
        // Every coordinate of both paths must be finite, and their bounds must stay inside the 80
        // px image.
        for (auto const* path : { &r.firstPath, &r.secondPath })
        {
            juce::Path::Iterator it(*path);
            while (it.next())
                for (float v : { it.x1, it.y1, it.x2, it.y2, it.x3, it.y3 })
                    ASSERT_TRUE(std::isfinite(v)) << split;
            auto const b = path->getBounds();
            EXPECT_GE(b.getY(), 0.0f);
            EXPECT_LE(b.getBottom(), 80.0f);
        }
    }
}

}

// The centre repaints strips of a graph: the envelope drawn under a clip that
// cuts it anywhere equals the envelope drawn whole, pixel for pixel, in
// either mode and on a centre line through a row or between rows.
TEST(EnvelopeRenderer, AClippedPaintDrawsWhatAWholePaintDrawsThere)
{
    qw::test::FakeVisualSource fake;
    // Two channels at different rates, under an amplitude that changes slowly, so the columns vary
    // across the whole width.
    fake.setBank(2, 96000, [](int c, int i) {
        return 0.7f * std::sin(0.0031f * static_cast<float>(i) * static_cast<float>(c + 1)) * std::abs(std::sin(static_cast<float>(i) * 1e-4f));
    });
    struct Case
    {
        bool split;
        juce::Rectangle<float> area;
    };
    // A 200 px area puts the centre line on a row boundary (y 102), a 201 px area puts it through
    // the middle of a row (102.5), and the mono case uses fractional edges.
    Case const cases[] = { { true, { 2.0f, 2.0f, 830.0f, 200.0f } }, { true, { 2.0f, 2.0f, 830.0f, 201.0f } },
                           { false, { 3.5f, 2.25f, 500.3f, 77.7f } } };
    // The strips cut the envelope at different x positions, one 3 px wide, across the upper rows,
    // and in the lower-right corner.
    juce::Rectangle<int> const strips[] = { { 100, 0, 357, 204 }, { 457, 0, 3, 204 }, { 0, 0, 611, 90 }, { 640, 60, 194, 144 } };
    for (auto const& c : cases)
    {
        EnvelopeRenderer r(EnvelopeScale::linear, c.split);
        r.prepare(qw::ui::detail::CapturedSource(fake.bankView(), 512));
        r.commit();
        auto const painted = [&](juce::Rectangle<int> clip) {
            juce::Image image(juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType());
            image.clear(image.getBounds(), juce::Colour(0xff1b2030));
            juce::Graphics g(image);
            // An empty strip means no clip, giving the whole paint to compare against.
            if (! clip.isEmpty())
                g.reduceClipRegion(clip);
            r.paint(g, c.area);
            return image;
        };
        auto const whole = painted({});
        for (auto const& strip : strips)
        {
            auto const part = painted(strip);
            int differing = 0;
            for (int y = strip.getY(); y < strip.getBottom(); ++y)
                for (int x = strip.getX(); x < strip.getRight(); ++x)
                    differing += part.getPixelAt(x, y) != whole.getPixelAt(x, y);
            EXPECT_EQ(differing, 0) << (c.split ? "split " : "mono ") << c.area.toString() << " in " << strip.toString();
        }
    }
}

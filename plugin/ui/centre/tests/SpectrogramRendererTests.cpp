// The spectrogram renderer: levels of known signals, the display range, the
// incremental fills against full ones, and the row reduction of paint.
#include "plugin/ui/centre/BufferSources.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"
#include "support/CentreFixture.h"
#include "support/SpectrogramFixture.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using qw::test::VectorSource;
using qw::ui::SpectrogramRenderer;
using qw::ui::SpectrumMode;
using qw::test::kColumns;
using qw::test::kRows;

float levelAt(SpectrogramRenderer const& r, int row, int column)
{
    return r.committedLevels[static_cast<std::size_t>(row * kColumns + column)];
}

int alphaAt(juce::Image const& image, int x, int y)
{
    return image.getPixelAt(x, y).getAlpha();
}

VectorSource sine(float frequency, float rate, int samples, int channels = 1)
{
    VectorSource s;
    s.rate = rate;
    s.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(samples)));
    for (auto& ch : s.channels)
        for (int n = 0; n < samples; ++n)
            ch[static_cast<std::size_t>(n)] =
                static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * n / rate));
    return s;
}

TEST(SpectrogramRenderer, AFullScaleSineReadsZeroDecibelsInItsRows)
{
    // 21 x 46.875 Hz sits on bin 21 of 1024 points and bin 336 of 16384 at
    // 48 kHz: the windowed peak is N/2, which reads 0 dB after the scaling.
    auto const source = sine(21.0f * 46.875f, 48000.0f, 96000, 2);
    for (SpectrumMode mode : { SpectrumMode::lin, SpectrumMode::log })
    {
        SpectrogramRenderer r(mode);
        r.prepare(source);
        r.commit();
        for (int column : { 100, 256, 400 })
        {
            float best = -200.0f;
            int bestRow = -1;
            for (int row = 0; row < kRows; ++row)
                if (levelAt(r, row, column) > best)
                {
                    best = levelAt(r, row, column);
                    bestRow = row;
                }
            EXPECT_NEAR(best, 0.0f, 0.1f) << "mode " << qw::test::spectrumModeName(mode) << " column " << column;
            // The row whose centre lies nearest 984.375 Hz holds the peak.
            double const c = mode == SpectrumMode::lin ? 984.375 / 24000.0 : std::log(984.375 / 20.0) / std::log(1200.0);
            EXPECT_NEAR(bestRow, (1.0 - c) * 255.0, 1.0) << "mode " << qw::test::spectrumModeName(mode);
        }
    }

    // 640 Hz is semitone 60 above 20 Hz: the rows of kernel 60 peak near 0 dB.
    auto const low = sine(640.0f, 48000.0f, 96000, 1);
    SpectrogramRenderer cqt(SpectrumMode::cqt);
    cqt.prepare(low);
    cqt.commit();
    float best = -200.0f;
    int rows = 0;
    for (int row = 0; row < kRows; ++row)
        if (cqt.rowKernel[static_cast<std::size_t>(row)] == 60)
        {
            ++rows;
            best = std::max(best, levelAt(cqt, row, 256));
            for (int other = 0; other < kRows; ++other)
                EXPECT_LE(levelAt(cqt, other, 256), levelAt(cqt, row, 256) + 1e-4f);
        }
    EXPECT_GT(rows, 0);
    EXPECT_NEAR(best, 0.0f, 0.2f);
    RecordProperty("cqtPeakDeviationDb", std::to_string(best));
}

TEST(SpectrogramRenderer, SilenceAndMissingSamplesGiveATransparentFloor)
{
    qw::test::TokensGuard const guard;
    qw::ui::Theme::sharedTokens().scalars.erase("spectrogram.floorDb");
    VectorSource silent = sine(0.0f, 48000.0f, 48000);
    VectorSource none;
    none.raw = false;
    VectorSource empty;
    for (SpectrumMode mode : qw::test::kSpectrumModes)
        for (auto const* source : { &silent, &none, &empty })
        {
            SpectrogramRenderer r(mode);
            r.prepare(*source);
            r.commit();
            ASSERT_EQ(r.committedLevels.size(), 131072u);
            for (float v : r.committedLevels)
                ASSERT_EQ(v, -100.0f);
            for (int y = 0; y < kRows; y += 17)
                for (int x = 0; x < kColumns; x += 31)
                    ASSERT_EQ(alphaAt(r.image, x, y), 0);

            // The range that picture got: top -54 over the theme floor -90,
            // so -72 sits halfway.
            r.pendingLevels = r.committedLevels;
            r.pendingLevels[5] = -72.0f;
            r.pendingLevels[6] = -54.0f;
            r.commit();
            EXPECT_EQ(alphaAt(r.image, 5, 0), 128);
            EXPECT_EQ(alphaAt(r.image, 6, 0), 255);
        }
}

TEST(SpectrogramRenderer, TheRangeFollowsThePercentilesAndTheThemeFloor)
{
    qw::test::TokensGuard const guard;
    // 80 % at -100 puts the 75th percentile at counter 0 (floor candidate
    // -94); the rest at -60 puts the 99.9th at counter 40, so the top is
    // max(-54, -58, -54) = -54 and the bottom -114. The floor is then the
    // theme floor: -90 when absent, -78 when set.
    struct Case
    {
        bool themed;
        float themeFloor;
        int probe, rest;
    };
    // x = (v - floor) / range: -66 and -60 over a floor of -90 and range 36
    // give 170 and 212 (212.5 to even); over -78 and range 24, 128 and 191.
    // A theme floor of -120 lies below the candidate -94 (range 40): 178, 217.
    for (auto const c : { Case { false, 0.0f, 170, 212 }, Case { true, -78.0f, 128, 191 },
                          Case { true, -120.0f, 178, 217 } })
    {
        auto& scalars = qw::ui::Theme::sharedTokens().scalars;
        scalars.erase("spectrogram.floorDb");
        if (c.themed)
            scalars["spectrogram.floorDb"] = c.themeFloor;
        SpectrogramRenderer r(SpectrumMode::lin);
        r.pendingLevels.assign(131072, -60.0f);
        std::fill_n(r.pendingLevels.begin(), 104858, -100.0f);
        r.pendingLevels[131071] = -66.0f;
        r.commit();
        EXPECT_EQ(alphaAt(r.image, 511, 255), c.probe) << c.themeFloor;
        EXPECT_EQ(alphaAt(r.image, 0, 255), c.rest) << c.themeFloor;
        EXPECT_EQ(alphaAt(r.image, 0, 0), 0);
    }
}

TEST(SpectrogramRenderer, ConstantQKernelsAndPyramidAt48k)
{
    auto const source = sine(440.0f, 48000.0f, 48000, 2);
    SpectrogramRenderer r(SpectrumMode::cqt);
    r.prepare(source);
    EXPECT_EQ(r.kernels.size(), 123u);
    EXPECT_EQ(r.kernels[0].octave, 8);
    EXPECT_EQ(r.kernels[0].length, 158);
    EXPECT_EQ(r.kernels[122].octave, 0);
    ASSERT_EQ(r.pyramids.size(), 2u);
    EXPECT_EQ(r.pyramids[0].size(), 9u);
    EXPECT_EQ(r.pyramids[0][8].size(), 188u) << "48000 halved eight times, rounding up";
    EXPECT_EQ(r.rowKernel[0], 122);
    EXPECT_EQ(r.rowKernel[255], 0);
    ASSERT_TRUE(r.decimationFilter != nullptr);
    auto const* h = r.decimationFilter->getRawCoefficients();
    EXPECT_EQ(r.decimationFilter->getFilterOrder(), 30u);
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_EQ(h[30], 0.0f);
    EXPECT_FLOAT_EQ(h[15], 0.45f);
    EXPECT_EQ(r.kernelSampleRate, 48000.0f);

    // At 40 Hz and below there is no band above 20 Hz: nothing is computed.
    for (float rate : { 40.0f, 30.0f })
    {
        auto const slow = sine(5.0f, rate, 400);
        SpectrogramRenderer s(SpectrumMode::cqt);
        s.prepare(slow);
        s.commit();
        EXPECT_TRUE(s.kernels.empty());
        for (float v : s.committedLevels)
            ASSERT_EQ(v, -100.0f);
    }
}

TEST(SpectrogramRenderer, StagedFillsKeepWhatIsShown)
{
    auto const source = sine(1000.0f, 48000.0f, 48000);
    for (SpectrumMode mode : qw::test::kSpectrumModes)
    {
        SpectrogramRenderer r(mode);
        r.prepare(source);
        r.commit();
        auto const levels = r.committedLevels;
        auto const picture = r.image;

        // A first column beyond the picture copies what is shown.
        r.fillColumns(source, 600);
        EXPECT_EQ(r.pendingLevels, levels);

        // A discarded fill leaves the picture, and a later commit of nothing
        // changes nothing.
        auto const other = sine(3000.0f, 48000.0f, 48000);
        r.prepare(other);
        r.discardPending();
        EXPECT_TRUE(r.pendingLevels.empty());
        EXPECT_FALSE(r.pyramidsCommitted || r.pyramidsPending);
        r.commit();
        EXPECT_EQ(r.committedLevels, levels) << qw::test::spectrumModeName(mode);
        EXPECT_EQ(r.image, picture);
    }
}

TEST(SpectrogramRenderer, PaintReducesRowsOnlyForShortAreas)
{
    SpectrogramRenderer r(SpectrumMode::lin);
    r.pendingLevels.assign(131072, -100.0f);
    // Column 3: rows 0, 1, 2 at rising levels; row 0 of a 100-row picture
    // takes rows 0..2 (ceil(256/100) - 1 = 2) and so the most opaque, row 2.
    r.pendingLevels[0 * kColumns + 3] = -80.0f;
    r.pendingLevels[1 * kColumns + 3] = -70.0f;
    r.pendingLevels[2 * kColumns + 3] = -60.0f;
    r.pendingLevels[3 * kColumns + 3] = -50.0f;
    r.commit();
    juce::Image target(juce::Image::ARGB, 600, 300, true);
    {
        juce::Graphics g(target);
        r.paint(g, { 0.0f, 0.0f, 512.0f, 100.0f });
    }
    ASSERT_TRUE(r.scaledImage.isValid());
    EXPECT_EQ(r.scaledImage.getHeight(), 100);
    EXPECT_EQ(r.scaledImage.getWidth(), 512);
    EXPECT_EQ(alphaAt(r.scaledImage, 3, 0), alphaAt(r.image, 3, 2));
    EXPECT_GT(alphaAt(r.image, 3, 2), alphaAt(r.image, 3, 0));
    EXPECT_EQ(alphaAt(r.scaledImage, 3, 1), alphaAt(r.image, 3, 3)) << "row 1 takes rows 2..5";
    auto const reduced = r.scaledImage;

    {
        juce::Graphics g(target);
        r.paint(g, { 0.0f, 0.0f, 512.0f, 100.0f });
    }
    EXPECT_EQ(r.scaledImage, reduced) << "kept while the height holds";

    r.scaledImage = {};
    {
        juce::Graphics g(target);
        r.paint(g, { 0.0f, 0.0f, 512.0f, 300.0f });
        r.paint(g, { 0.0f, 0.0f, 1.0f, 300.0f });
    }
    EXPECT_TRUE(r.scaledImage.isNull()) << "300 px draws the picture itself";
    EXPECT_EQ(SpectrogramRenderer::reducedRows(0, 100), std::make_pair(0, 2));
    EXPECT_EQ(SpectrogramRenderer::reducedRows(99, 100), std::make_pair(253, 255));
    EXPECT_EQ(SpectrogramRenderer::reducedRows(7, 256), std::make_pair(7, 7));
}

// A pixel-aligned area is drawn from the tinted picture kept between paints:
// every pixel as the stretched draw of the picture itself makes it, up to the
// resampler's rounding of the other origin (2 of 255), and a new picture,
// height or tint is drawn afresh (a stale one differs by far more).
TEST(SpectrogramRenderer, KeptTintedPictureEqualsTheStretchedDraw)
{
    SpectrogramRenderer r(SpectrumMode::lin);
    auto const commitRamp = [&r](int shift) {
        r.pendingLevels.assign(131072, -100.0f);
        for (int row = 0; row < 256; ++row)
            for (int c = 0; c < kColumns; ++c)
                r.pendingLevels[static_cast<std::size_t>(row * kColumns + c)] =
                    -100.0f + static_cast<float>((row * 7 + c * 3 + shift) % 90);
        r.commit();
    };
    // The largest difference of a channel between the renderer's paint
    // (`passes` times, the later ones from what it kept) and the direct draw.
    auto const paintBoth = [&r](juce::Rectangle<float> area, int passes) {
        juce::Image kept(juce::Image::ARGB, 840, 320, true, juce::SoftwareImageType());
        juce::Image direct(juce::Image::ARGB, 840, 320, true, juce::SoftwareImageType());
        for (int pass = 0; pass < passes; ++pass)
        {
            juce::Graphics g(kept);
            g.setOrigin({ 3, 5 });
            r.paint(g, area);
        }
        juce::Graphics g(direct);
        g.setOrigin({ 3, 5 });
        int const h = std::min(256, static_cast<int>(std::ceil(area.getHeight())));
        g.setColour(r.background);
        g.fillRect(area);
        g.setColour(r.tint);
        g.drawImage(r.pictureForRows(h), area, juce::RectanglePlacement::stretchToFit, true);
        // The kept picture as a blended copy: tinted into a transparent
        // picture of the area's size, drawn at the area.
        if (area.toNearestInt().toFloat() == area)
        {
            juce::Image copied(juce::Image::ARGB, 840, 320, true, juce::SoftwareImageType());
            juce::Image tinted(juce::Image::ARGB, area.toNearestInt().getWidth(), area.toNearestInt().getHeight(), true,
                               juce::SoftwareImageType());
            {
                juce::Graphics t(tinted);
                t.setColour(r.background);
                t.fillAll();
                t.setColour(r.tint);
                t.drawImage(r.pictureForRows(h), tinted.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, true);
            }
            juce::Graphics c(copied);
            c.setOrigin({ 3, 5 });
            c.drawImageAt(tinted, area.toNearestInt().getX(), area.toNearestInt().getY());
            int differing = 0;
            for (int y = 0; y < 320; ++y)
                for (int x = 0; x < 840; ++x)
                    differing += kept.getPixelAt(x, y) == copied.getPixelAt(x, y) ? 0 : 1;
            EXPECT_EQ(differing, 0) << area.toString() << " " << r.background.toString();
        }
        int largest = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 840; ++x)
            {
                auto const a = kept.getPixelAt(x, y), b = direct.getPixelAt(x, y);
                largest = std::max({ largest, std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                     std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha()) });
            }
        return largest;
    };
    r.setVisualTheme(qw::ui::VisualPalette {}, juce::Colour(0xfff0f2f5));
    commitRamp(0);
    EXPECT_LE(paintBoth({ 2.0f, 2.0f, 830.0f, 200.0f }, 2), 2);
    commitRamp(40);
    EXPECT_LE(paintBoth({ 2.0f, 2.0f, 830.0f, 200.0f }, 2), 2) << "a new picture";
    EXPECT_LE(paintBoth({ 2.0f, 2.0f, 830.0f, 300.0f }, 2), 2) << "another height";
    auto palette = qw::ui::VisualPalette {};
    palette.spectrum = juce::Colour(0xff20a040);
    r.setVisualTheme(palette, juce::Colour(0xff101010));
    EXPECT_LE(paintBoth({ 2.0f, 2.0f, 830.0f, 300.0f }, 2), 2) << "another tint";
    EXPECT_EQ(paintBoth({ 2.5f, 2.0f, 830.0f, 300.0f }, 1), 0) << "unaligned: drawn directly";
}

// The engine's bank of a real capture's shape: 10 s stereo at 48 kHz, two
// different signals so that the channels' maxima mix.
struct TenSecondBank
{
    TenSecondBank(double rate = 48000.0, int seconds = 10)
    {
        fake.setBank(2, static_cast<int>(rate) * seconds, qw::test::richSignal, rate);
    }

    qw::dsp::CapturedBankView view(int channels = 2) const { return fake.bankView(channels); }

    qw::test::FakeVisualSource fake;
};

TEST(SpectrogramRenderer, IncrementalFillsEqualAFullOneBitForBit)
{
    TenSecondBank const bank;
    auto const view = bank.view();
    for (SpectrumMode mode : qw::test::kSpectrumModes)
    {
        SpectrogramRenderer full(mode);
        full.prepare(qw::ui::detail::CapturedSource(view, 512));
        full.commit();

        SpectrogramRenderer staged(mode);
        staged.prepare(qw::ui::detail::CapturedSource(view, 0));
        staged.commit();
        int shown = 0;
        for (int valid : { 37, 204, 205, 400, 512 })
        {
            staged.extend(qw::ui::detail::CapturedSource(view, valid), shown);
            staged.commit();
            shown = valid;
            if (mode == SpectrumMode::cqt)
            {
                EXPECT_TRUE(staged.pyramidsCommitted) << valid;
            }
        }
        ASSERT_EQ(staged.committedLevels.size(), full.committedLevels.size());
        EXPECT_EQ(std::memcmp(staged.committedLevels.data(), full.committedLevels.data(),
                              full.committedLevels.size() * sizeof(float)),
                  0)
            << "mode " << qw::test::spectrumModeName(mode);
        bool samePixels = true;
        for (int y = 0; y < kRows && samePixels; ++y)
            for (int x = 0; x < kColumns; ++x)
                samePixels = samePixels && staged.image.getPixelAt(x, y) == full.image.getPixelAt(x, y);
        EXPECT_TRUE(samePixels) << "mode " << qw::test::spectrumModeName(mode);
    }
}

// Marks every shown level, so a fill shows which columns it recomputed.
int firstRecomputedColumn(SpectrogramRenderer& r, qw::ui::BufferSource const& source, int fromColumn)
{
    std::fill(r.committedLevels.begin(), r.committedLevels.end(), 7.0f);
    r.extend(source, fromColumn);
    for (int c = 0; c < kColumns; ++c)
        for (int row = 0; row < kRows; ++row)
            if (r.pendingLevels[static_cast<std::size_t>(row * kColumns + c)] != 7.0f)
                return c;
    return kColumns;
}

TEST(SpectrogramRenderer, ExtendRecomputesOnlyWhatNewSamplesReach)
{
    TenSecondBank const bank;
    qw::ui::detail::CapturedSource const whole(bank.view(), 512);

    // "lin": U = ceil(512 / 480000 x 512) = 1, so 512 - 1 - 1 = 510.
    SpectrogramRenderer lin(SpectrumMode::lin);
    lin.prepare(whole);
    lin.commit();
    EXPECT_EQ(firstRecomputedColumn(lin, whole, 512), 510);
    EXPECT_EQ(firstRecomputedColumn(lin, whole, 0), 0);
    // "log": U = ceil(8192 / 480000 x 512) = 9.
    SpectrogramRenderer log(SpectrumMode::log);
    log.prepare(whole);
    log.commit();
    EXPECT_EQ(firstRecomputedColumn(log, whole, 300), 290);

    // "cqt" with the same bank reuses the pyramids and reaches back
    // U = ceil(48000 x 10.40857 / 20 / 480000 x 512) = 27 columns.
    SpectrogramRenderer cqt(SpectrumMode::cqt);
    cqt.prepare(whole);
    cqt.commit();
    ASSERT_TRUE(cqt.pyramidsCommitted);
    EXPECT_TRUE(cqt.canReusePyramids(whole));
    EXPECT_EQ(firstRecomputedColumn(cqt, whole, 512), 484);
    cqt.commit();

    // A changed rate, channel count or length starts again at column 0.
    TenSecondBank const faster(96000.0, 5);
    TenSecondBank const shorter(48000.0, 9);
    qw::ui::detail::CapturedSource const mono(bank.view(1), 512);
    qw::ui::detail::CapturedSource const rate(faster.view(), 512);
    qw::ui::detail::CapturedSource const length(shorter.view(), 512);
    for (auto const* changed : { &mono, &rate, &length })
    {
        SpectrogramRenderer r(SpectrumMode::cqt);
        r.prepare(whole);
        r.commit();
        EXPECT_FALSE(r.canReusePyramids(*changed));
        EXPECT_EQ(firstRecomputedColumn(r, *changed, 512), 0);
        r.commit();
        EXPECT_TRUE(r.pyramidsCommitted);
        EXPECT_EQ(r.pyramids.size(), static_cast<std::size_t>(changed->rawChannelCount()));
        EXPECT_EQ(r.pyramidTotalSamples, changed->rawSampleCount());
    }
    // A discarded fill leaves nothing to reuse.
    cqt.extend(whole, 512);
    cqt.discardPending();
    EXPECT_FALSE(cqt.canReusePyramids(whole));
}

// The columns as the renderer's order of work gives them, done the plain
// way: every column's samples read one by one, magnitudes by JUCE's own
// transform and compared unsquared.
std::vector<float> plainTransformLevels(qw::ui::BufferSource const& source, SpectrumMode mode)
{
    int const order = mode == SpectrumMode::log ? 14 : 10;
    int const N = 1 << order, X = N / 2;
    juce::dsp::FFT fft(order);
    std::vector<float> w(static_cast<std::size_t>(N));
    double sum = 0.0;
    for (int j = 0; j < N; ++j)
    {
        w[static_cast<std::size_t>(j)] = 0.5f - 0.5f * std::cos(2.0f * 3.1415927f * static_cast<float>(j) / static_cast<float>(N - 1));
        sum += w[static_cast<std::size_t>(j)];
    }
    for (auto& v : w)
        v *= static_cast<float>(N / sum);
    float const rate = static_cast<float>(source.sampleRate()), nyq = rate * 0.5f;
    std::vector<float> levels(131072, -100.0f);
    float const T = static_cast<float>(source.rawSampleCount());
    std::vector<float> buffer(static_cast<std::size_t>(2 * N)), peak(static_cast<std::size_t>(X + 1));
    for (int i = 0; i < 512; ++i)
    {
        float const m = std::round((static_cast<float>(i) + 0.5f) * (1.0f / 512.0f) * T);
        std::fill(peak.begin(), peak.end(), 0.0f);
        for (int ch = 0; ch < source.rawChannelCount(); ++ch)
        {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            for (int j = 0; j < N; ++j)
                buffer[static_cast<std::size_t>(j)] = source.channelSampleAt(ch, (m - static_cast<float>(X) + static_cast<float>(j)) / T) * w[static_cast<std::size_t>(j)];
            fft.performFrequencyOnlyForwardTransform(buffer.data(), true);
            for (int k = 1; k <= X; ++k)
                peak[static_cast<std::size_t>(k)] = std::max(peak[static_cast<std::size_t>(k)], buffer[static_cast<std::size_t>(k)]);
        }
        for (int r = 0; r < 256; ++r)
        {
            float const c = 1.0f - static_cast<float>(r) / 255.0f;
            float const p = std::clamp(c - 1.0f / 510.0f, 0.0f, 1.0f), q = std::clamp(c + 1.0f / 510.0f, 0.0f, 1.0f);
            auto f = [&](float e) { return mode == SpectrumMode::log ? 20.0f * std::pow(nyq / 20.0f, e) : e * nyq; };
            int const lo = std::clamp(static_cast<int>(std::nearbyint(f(p) / nyq * static_cast<float>(X))), 1, X);
            int const hi = std::clamp(static_cast<int>(std::nearbyint(f(q) / nyq * static_cast<float>(X))), lo, X);
            float P = 0.0f;
            for (int k = lo; k <= hi; ++k)
                P = std::max(P, peak[static_cast<std::size_t>(k)]);
            P /= static_cast<float>(N) * 0.5f;
            float const L = 20.0f * std::log10(P);
            levels[static_cast<std::size_t>(r * 512 + i)] = P > 0.0f && L > -100.0f ? L : -100.0f;
        }
    }
    return levels;
}

TEST(SpectrogramRenderer, TheFastTransformPathAgreesWithThePlainOrder)
{
    qw::test::FakeVisualSource fake;
    fake.setBank(2, 24000, qw::test::richSignal, 16000.0);
    qw::ui::detail::CapturedSource const source(fake.bankView(), 300);
    for (SpectrumMode mode : { SpectrumMode::lin, SpectrumMode::log })
    {
        SpectrogramRenderer r(mode);
        r.prepare(source);
        auto const plain = plainTransformLevels(source, mode);
        int compared = 0;
        for (std::size_t k = 0; k < plain.size(); ++k)
        {
            if (plain[k] > -90.0f)
            {
                ++compared;
                ASSERT_NEAR(r.pendingLevels[k], plain[k], 0.01f) << "mode " << qw::test::spectrumModeName(mode) << " cell " << k;
            }
            else
            {
                ASSERT_LE(r.pendingLevels[k], -89.9f) << "mode " << qw::test::spectrumModeName(mode) << " cell " << k;
            }
        }
        EXPECT_GT(compared, 20000) << qw::test::spectrumModeName(mode);
    }
}

// The "cqt" path in the plain order: level 0 read sample by sample, each
// level's outputs as one sum over the 31 taps, each kernel as one sum over
// its taps, with the renderer's own kernels, filter and row table.
std::vector<float> plainKernelLevels(SpectrogramRenderer const& r, qw::ui::BufferSource const& source)
{
    int const T = source.rawSampleCount();
    int const V = std::clamp(source.rawValidSampleCount(), 0, T);
    float const* h = r.decimationFilter->getRawCoefficients();
    std::vector<std::vector<std::vector<float>>> pyramids(static_cast<std::size_t>(source.rawChannelCount()));
    for (int ch = 0; ch < source.rawChannelCount(); ++ch)
    {
        auto& levels = pyramids[static_cast<std::size_t>(ch)];
        levels.resize(r.pyramids[0].size());
        levels[0].assign(static_cast<std::size_t>(T), 0.0f);
        for (int n = 0; n < V; ++n)
            levels[0][static_cast<std::size_t>(n)] = source.channelSampleAt(ch, static_cast<float>(n) / static_cast<float>(T));
        int v = V;
        for (std::size_t k = 1; k < levels.size(); ++k)
        {
            auto const& prev = levels[k - 1];
            auto& out = levels[k];
            out.assign((prev.size() + 1) / 2, 0.0f);
            int const valid = v > 0 ? std::min(static_cast<int>(out.size()), (v + 16) / 2) : 0;
            for (int n = 0; n < valid; ++n)
            {
                float sum = 0.0f;
                for (int t = 0; t < 31; ++t)
                    if (int const at = 2 * n - 15 + t; at >= 0 && at < static_cast<int>(prev.size()))
                        sum += prev[static_cast<std::size_t>(at)] * h[t];
                out[static_cast<std::size_t>(n)] = sum;
            }
            v = valid;
        }
    }
    std::vector<float> levels(131072, -100.0f);
    for (int i = 0; i < kColumns; ++i)
    {
        float const c = (static_cast<float>(i) + 0.5f) * (1.0f / 512.0f) * static_cast<float>(T);
        std::vector<float> magnitudes;
        for (auto const& k : r.kernels)
        {
            float best = 0.0f;
            for (auto const& channel : pyramids)
            {
                auto const& level = channel[static_cast<std::size_t>(k.octave)];
                long long const a = static_cast<long long>(std::nearbyint(std::ldexp(c, -k.octave))) - k.length / 2;
                float re = 0.0f, im = 0.0f;
                for (int j = 0; j < k.length; ++j)
                    if (a + j >= 0 && a + j < static_cast<long long>(level.size()))
                    {
                        float const x = level[static_cast<std::size_t>(a + j)];
                        re += x * k.cosine[static_cast<std::size_t>(j)];
                        im += x * k.sine[static_cast<std::size_t>(j)];
                    }
                float const m = std::hypot(re, im);
                best = m > best ? m : best;
            }
            magnitudes.push_back(best);
        }
        for (int row = 0; row < kRows; ++row)
        {
            float const m = magnitudes[static_cast<std::size_t>(r.rowKernel[static_cast<std::size_t>(row)])];
            float const L = 20.0f * std::log10(m);
            levels[static_cast<std::size_t>(row * kColumns + i)] = m > 0.0f && L > -100.0f ? L : -100.0f;
        }
    }
    return levels;
}

// The lanes of the "cqt" path (the decimation, the kernel sums) and the
// block reads give the plain order's levels bit for bit, at both rates, for
// a whole and a partly copied capture; the decimation in eight lanes (where
// the processor has them) and in four.
TEST(SpectrogramRenderer, TheKernelPathEqualsThePlainOrderBitForBit)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        qw::test::FakeVisualSource fake;
        fake.setBank(2, static_cast<int>(rate * 1.5), qw::test::richSignal, rate);
        for (int valid : { 512, 205 })
            for (bool wide : { true, false })
            {
                qw::ui::detail::CapturedSource const source(fake.bankView(), valid);
                SpectrogramRenderer r(SpectrumMode::cqt);
                r.wideDecimation = wide && r.wideDecimation;
                r.prepare(source);
                auto const plain = plainKernelLevels(r, source);
                ASSERT_EQ(r.pendingLevels.size(), plain.size());
                EXPECT_EQ(std::memcmp(r.pendingLevels.data(), plain.data(), plain.size() * sizeof(float)), 0)
                    << rate << " Hz, " << valid << " columns, " << (r.wideDecimation ? "eight" : "four") << " lanes";
            }
    }
}

TEST(SpectrogramRenderer, NonFiniteSamplesAndLevelsStayInRange)
{
    // NaN and infinite samples: a NaN magnitude is not above 0 and reads
    // -100; an infinite level lands in the top histogram counter and draws
    // opaque; nothing non-finite is ever turned into an integer.
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    VectorSource bad = sine(1000.0f, 48000.0f, 48000, 2);
    for (int n = 10000; n < 12000; ++n)
        bad.channels[0][static_cast<std::size_t>(n)] = nan;
    bad.channels[1][30000] = inf;
    bad.channels[1][40000] = -inf;
    for (SpectrumMode mode : qw::test::kSpectrumModes)
    {
        SpectrogramRenderer r(mode);
        r.prepare(bad);
        r.commit();
        for (float v : r.committedLevels)
            ASSERT_FALSE(std::isnan(v)) << qw::test::spectrumModeName(mode);
    }
    for (double rate : { 0.0, -48000.0, static_cast<double>(nan), static_cast<double>(inf) })
        for (SpectrumMode mode : qw::test::kSpectrumModes)
        {
            VectorSource odd = sine(1000.0f, 48000.0f, 4800);
            odd.rate = rate;
            SpectrogramRenderer r(mode);
            r.prepare(odd);
            r.commit();
            r.extend(odd, 100);
            r.commit();
            EXPECT_EQ(r.committedLevels.size(), 131072u);
        }

    SpectrogramRenderer r(SpectrumMode::lin);
    r.pendingLevels.assign(131072, -100.0f);
    r.pendingLevels[0] = inf;
    r.commit();
    EXPECT_EQ(alphaAt(r.image, 0, 0), 255);
    EXPECT_EQ(alphaAt(r.image, 1, 0), 0);
}

}

// The spectrogram shares its fills and highlight passes over the column
// pool: workers write disjoint columns and rows, read the source and the
// pyramids only, and hand exceptions back to the caller.
#include "plugin/ui/centre/ColumnPool.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"
#include "support/SpectrogramFixture.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <stdexcept>

TEST(SpectrogramPool, RunsEveryTaskOnceAndCarriesExceptionsBack)
{
    // Three workers share 37 tasks over 50 rounds, and each task index must be handed out exactly
    // once per run; because every task writes only its own slot in hits, plain ints are enough.
    qw::ui::ColumnPool pool(3);
    for (int round = 0; round < 50; ++round)
    {
        std::vector<int> hits(37, 0);
        pool.run(37, [&](int t) { ++hits[static_cast<std::size_t>(t)]; });
        for (int h : hits)
            ASSERT_EQ(h, 1);
    }
    // Atomic because the eight tasks run on several workers at once.
    std::atomic<int> ran { 0 };
    EXPECT_THROW(pool.run(8,
                          [&](int t) {
                              ++ran;
                              if (t == 3)
                                  throw std::runtime_error("task");
                          }),
                 std::runtime_error);
    // The throw from task 3 must not stop the other seven: run lets all eight tasks finish and
    // only then rethrows in the caller.
    EXPECT_EQ(ran.load(), 8) << "the other tasks still ran";
    // After carrying an exception back, the same pool must still accept and finish new work.
    int after = 0;
    pool.run(1, [&](int) { ++after; });
    EXPECT_EQ(after, 1);
}

TEST(SpectrogramPool, FillsAndPassesOnThePoolRepeatExactly)
{
    juce::ScopedJuceInitialiser_GUI gui;
    qw::test::VectorSource source;
    source.rate = 16000.0;
    source.channels.assign(2, std::vector<float>(16000));
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 16000; ++n)
            source.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)] = qw::test::richSignal(c, n);
    juce::Image target(juce::Image::ARGB, 520, 210, true);
    juce::Graphics g(target);
    juce::Rectangle<float> const area { 0.0f, 0.0f, 512.0f, 200.0f };
    for (qw::ui::SpectrumMode mode : qw::test::kSpectrumModes)
    {
        // Renderer a is built by one prepare and commit; b also goes through two extend calls
        // while source.valid changes, then commits again, and its committed levels must still
        // equal a's exactly in every spectrum mode.
        qw::ui::SpectrogramRenderer a(mode), b(mode);
        a.prepare(source);
        a.commit();
        b.prepare(source);
        b.commit();
        source.valid = 8000;
        b.extend(source, 200);
        source.valid = -1;
        b.extend(source, 256);
        b.commit();
        EXPECT_EQ(a.committedLevels, b.committedLevels) << qw::test::spectrumModeName(mode);

        a.beginGrainHighlights(area);
        for (int k = 0; k < 16; ++k)
            a.paintGrainHighlight(g, area, { 30.0f * static_cast<float>(k), 0.0f, 90.0f, 200.0f }, 0.7f, juce::Colours::blue,
                                  300.0f * (k % 4), 2.0f, 1.0f, 16);
        a.endGrainHighlights(g, area, juce::Colours::blue);
        // The highlight passes leave one buffer entry per pixel of the 512 by 200 area.
        EXPECT_EQ(a.highlightBuffer.size(), 200u * 512u);
    }
}

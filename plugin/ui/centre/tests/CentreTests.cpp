// The engine readout and the centre view.
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EngineReadout.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qw::ui::AloftCentre;
using qw::ui::EngineReadout;

// Each case loads the fake's engine state and pool size, then checks the readout's five name and
// text pairs in order. Overlap is rate times grain length in seconds: 12 × 0.2 = 2.4, 12 × 3.375 =
// 40.5, and when it exceeds the pool (40.5 against 32) the pool is appended after ">".
TEST(EngineReadout, FiguresOfTheEngine)
{
    struct Case
    {
        float rate, lengthMs;
        int voices, pool;
        float frozen, live;
        // Texts in the order of names below: rate, overlap, voices, frozen, live.
        char const* expected[5];
    };
    Case const cases[] = {
        { 12.0f, 200.0f, 7, 128, 0.0f, 9.996f, { "12.0 gr/s", "2.4", "7/128", "0.00 s", "10.00 s" } },
        { 12.0f, 3375.0f, 32, 32, 5.0f, 10.0f, { "12.0 gr/s", "40.5 > 32", "32/32", "5.00 s", "10.00 s" } },
        { 0.0f, 180.0f, 0, 128, 0.25f, 0.0f, { "0.0 gr/s", "0.0", "0/128", "0.25 s", "0.00 s" } },
    };
    for (auto const& c : cases)
    {
        qw::test::FakeVisualSource fake;
        fake.state.grainsPerSecond.store(c.rate);
        fake.state.grainLengthMs.store(c.lengthMs);
        fake.state.activeVoices.store(c.voices);
        fake.state.captureSeconds.store(c.frozen);
        fake.state.liveSeconds.store(c.live);
        // The voices figure is shown against this pool, as "7/128".
        fake.pool = c.pool;
        EngineReadout readout(fake);
        auto const figures = readout.figures();
        char const* names[] = { "rate", "overlap", "voices", "frozen", "live" };
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_EQ(figures[static_cast<std::size_t>(k)].first, names[k]);
            EXPECT_EQ(figures[static_cast<std::size_t>(k)].second, juce::String(c.expected[k])) << names[k];
        }
    }
}

// The readout counts refreshes modulo six, so only one refresh in six reaches zero; painting is
// checked at a height too small to draw and at one that draws.
TEST(EngineReadout, RepaintsEverySixthRefreshAndNothingWhenTooSmall)
{
    qw::test::FakeVisualSource fake;
    EngineReadout readout(fake);
    std::vector<int> counts;
    for (int i = 0; i < 7; ++i)
    {
        readout.refresh();
        counts.push_back(readout.refreshCount);
    }
    // The sixth refresh brings the count back to 0, and the seventh starts the cycle again at 1.
    EXPECT_EQ(counts, (std::vector<int> { 1, 2, 3, 4, 5, 0, 1 }));

    auto const background = juce::Colour(0xfff8f9fb);
    readout.setBounds(0, 0, 400, 9);
    // At 9 px tall no pixel may differ from the background at all (tolerance 0).
    auto const flat = qw::test::paintedImage(readout, background);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_FALSE(qw::test::inked(flat, x, y, background, 0)) << x << " " << y;
    readout.setBounds(0, 0, 400, 40);
    auto const image = qw::test::paintedImage(readout, background);
    bool any = false;
    for (int y = 0; y < 40 && ! any; ++y)
        for (int x = 0; x < 400 && ! any; ++x)
            any = qw::test::inked(image, x, y, background);
    EXPECT_TRUE(any);
}

// Owns what a centre reads from; the view and mode getters capture this rig by reference, so it
// must outlive each centre built on it.
struct CentreRig
{
    qw::test::FakeVisualSource fake;
    qw::strata::AloftProcessor processor;
    int view = 0;
    int mode = 0;
};

// With a null parameter tree and empty getters the centre still builds its three panes, but shares
// no gesture, binds no position-variation band and offers no drag handles.
TEST(AloftCentre, WithoutAParameterTreeNothingIsDraggable)
{
    qw::test::FakeVisualSource fake;
    fake.freeze(5.0f, 5.0f, 2.5f);
    fake.head = 0.5f;
    AloftCentre centre(fake, nullptr, {}, {});
    ASSERT_EQ(centre.subgraphs.size(), 3u);
    EXPECT_EQ(centre.gesture, nullptr);
    for (auto const& pane : centre.subgraphs)
        EXPECT_EQ(pane->gesture, nullptr);
    EXPECT_EQ(centre.frozenGraph->grainOverlay->positionVariation, nullptr) << "no band";
    centre.setBounds(0, 0, 834, 280);
    // Handles are only asked for once bounds exist, so the draw area is not empty.
    EXPECT_TRUE(centre.frozenGraph->movementMarkers(centre.frozenGraph->drawArea()).empty()) << "no handles";
    EXPECT_EQ(centre.getNumChildComponents(), 3);
    EXPECT_EQ(centre.getChildComponent(0), centre.frozenGraph);
    EXPECT_EQ(centre.getChildComponent(1), centre.inputGraph);
    EXPECT_FALSE(centre.inputGraph->showRenderer);
    EXPECT_EQ(centre.inputGraph->window.spanSeconds, 10.0f);
    EXPECT_NE(centre.inputGraph->attackOverlay, nullptr);
    EXPECT_EQ(centre.frozenGraph->attackOverlay, nullptr);
    // Without a window nothing is showing, so the timer runs at 2 Hz, hence the 500 ms interval.
    EXPECT_EQ(centre.timerHz, 2) << "not showing: the slow rate";
    EXPECT_TRUE(centre.isTimerRunning());
    EXPECT_EQ(centre.getTimerInterval(), 500);
}

// Given a tree, the centre owns one gesture and every pane points at it, and the band reads the
// raw position-variation parameter directly.
TEST(AloftCentre, ShareOneGestureOverTheTree)
{
    CentreRig rig;
    AloftCentre centre(rig.fake, &rig.processor.parameterState, {}, {});
    ASSERT_NE(centre.gesture, nullptr);
    for (auto const& pane : centre.subgraphs)
        EXPECT_EQ(pane->gesture, centre.gesture.get());
    EXPECT_EQ(centre.frozenGraph->grainOverlay->positionVariation,
              rig.processor.parameterState.getRawParameterValue("aloft.grain.position.var"));
}

TEST(AloftCentre, RendererFollowsTheViewAndTheSpectrumMode)
{
    CentreRig rig;
    {
        // This centre has a mode getter but no view getter, so changing rig.view must leave its
        // renderer in place.
        AloftCentre keeps(rig.fake, &rig.processor.parameterState, {}, [&] { return rig.mode; });
        auto const* first = keeps.frozenGraph->renderer.get();
        rig.view = 1;
        keeps.refreshVisibleGraphs();
        EXPECT_EQ(keeps.frozenGraph->renderer.get(), first) << "no view getter: the envelope stays";
    }

    AloftCentre centre(rig.fake, &rig.processor.parameterState, [&] { return rig.view; }, [&] { return rig.mode; });
    auto const* first = centre.frozenGraph->renderer.get();
    rig.view = 0;
    centre.refreshVisibleGraphs();
    EXPECT_EQ(centre.frozenGraph->renderer.get(), first);

    // Views 0 and 2 both use the envelope, but 2 splits the channels on a linear scale, so the
    // switch still builds a new renderer.
    rig.view = 2;
    centre.refreshVisibleGraphs();
    auto const* second = centre.frozenGraph->renderer.get();
    EXPECT_NE(second, first) << "view 0 to 2: a new envelope renderer";
    auto const* envelope = dynamic_cast<qw::ui::EnvelopeRenderer const*>(second);
    ASSERT_NE(envelope, nullptr);
    EXPECT_TRUE(envelope->splitChannels);
    EXPECT_EQ(envelope->scale, qw::ui::EnvelopeScale::linear);
    EXPECT_EQ(centre.lastView, 2);

    struct Step
    {
        int view, mode, lastMode;
        bool replaced;
        int shownMode; // the spectrogram's scale, -1 for the envelope
    };
    // A mode change is picked up only while the spectrogram view shows; 7
    // is used as 2 and -3 as 0.
    Step const steps[] = {
        { 1, 7, 2, true, 2 }, { 1, 2, 2, false, 2 }, { 1, -3, 0, true, 0 }, { 0, 1, 1, true, -1 },
        { 0, 2, 1, false, -1 }, { 1, 2, 2, true, 2 }, { 1, 1, 1, true, 1 },
    };
    // In this table lastSpectrumMode moves only on the steps that replace the renderer; row five
    // keeps 1 while the envelope shows, though the getter says 2.
    for (auto const& s : steps)
    {
        auto const* before = centre.frozenGraph->renderer.get();
        rig.view = s.view;
        rig.mode = s.mode;
        centre.refreshVisibleGraphs();
        EXPECT_EQ(centre.frozenGraph->renderer.get() != before, s.replaced) << s.view << " " << s.mode;
        EXPECT_EQ(centre.lastSpectrumMode, std::optional(static_cast<qw::ui::SpectrumMode>(s.lastMode))) << s.view << " " << s.mode;
        auto const* spectrogram = dynamic_cast<qw::ui::SpectrogramRenderer const*>(centre.frozenGraph->renderer.get());
        // -1 marks a renderer that is not a spectrogram.
        EXPECT_EQ(spectrogram != nullptr ? static_cast<int>(spectrogram->mode) : -1, s.shownMode) << s.view << " " << s.mode;
    }
}

TEST(AloftCentre, ANewRendererShowsTheFrozenCaptureAtOnce)
{
    // A renderer change refills from the captured bank in the same refresh,
    // so the spectrogram has a picture before its first paint.
    CentreRig rig;
    rig.fake.setBank(1, 48000, [](int, int i) { return std::sin(0.13f * static_cast<float>(i)); });
    rig.fake.freeze(1.0f, 1.0f);
    AloftCentre centre(rig.fake, &rig.processor.parameterState, [&] { return rig.view; }, [&] { return rig.mode; });
    // This refresh takes the frozen bank into the graph first, so the later view switch is what
    // must rebuild the picture.
    centre.frozenGraph->refresh();
    ASSERT_TRUE(centre.frozenGraph->hasCapture);
    rig.view = 1;
    rig.mode = 1;
    centre.refreshVisibleGraphs();
    auto const* spectrogram = dynamic_cast<qw::ui::SpectrogramRenderer const*>(centre.frozenGraph->renderer.get());
    ASSERT_NE(spectrogram, nullptr);
    EXPECT_EQ(spectrogram->mode, qw::ui::SpectrumMode::log);
    // Checked straight after refreshVisibleGraphs, with no further pane refresh: the new
    // spectrogram already has its image and committed levels.
    EXPECT_TRUE(spectrogram->image.isValid());
    EXPECT_EQ(spectrogram->committedLevels.size(), 131072u);
    EXPECT_TRUE(centre.frozenGraph->hasCapture);
}

TEST(AloftCentre, InputEnvelopeSwitchFromTheTheme)
{
    // The test edits the shared theme scalars, which other tests also read.
    qw::test::TokensGuard guard;
    CentreRig rig;
    AloftCentre centre(rig.fake, nullptr, {}, {});
    auto& scalars = qw::ui::Theme::sharedTokens().scalars;
    struct Case
    {
        float value; // NaN: absent
        bool shown;
    };
    // The switch turns on at 0.5 and above: 0.49 hides the envelope, and an absent scalar hides it
    // too.
    for (auto const c : { Case { 0.5f, true }, Case { 0.49f, false }, Case { 1.0f, true }, Case { std::nanf(""), false } })
    {
        if (std::isnan(c.value))
            scalars.erase("input.envelope");
        else
            scalars["input.envelope"] = c.value;
        // Each theme change is read by the next refresh, not when the scalar is written.
        centre.refreshVisibleGraphs();
        EXPECT_EQ(centre.inputGraph->showRenderer, c.shown) << c.value;
        // The centre's own flag follows the input pane's renderer switch.
        EXPECT_EQ(centre.inputEnvelope, c.shown) << c.value;
    }
}

TEST(AloftCentre, PanesSplitTheHeightInThree)
{
    qw::test::FakeVisualSource fake;
    AloftCentre centre(fake, nullptr, {}, {});
    // At 100 px the panes get 33, 33 and 34: the last pane takes the remainder of the division by
    // three.
    centre.setBounds(0, 0, 300, 100);
    using R = juce::Rectangle<int>;
    EXPECT_EQ(centre.subgraphs[0]->getBounds(), R(0, 0, 300, 33));
    EXPECT_EQ(centre.subgraphs[1]->getBounds(), R(0, 33, 300, 33));
    EXPECT_EQ(centre.subgraphs[2]->getBounds(), R(0, 66, 300, 34));
}

}

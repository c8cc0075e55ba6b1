// The centre's 60 Hz refresh repaints only what changed, and only where: a
// picture kept across many refreshes equals one painted from scratch, and
// refreshes that find nothing changed ask for no paint at all.
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EngineReadout.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using qw::ui::AloftCentre;

// Records the areas a component and its children ask to repaint, in place
// of the image a buffered component keeps.
class RepaintRecord final : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholes;
        return true;
    }
    bool invalidate(juce::Rectangle<int> const& area) override
    {
        areas.add(area);
        return true;
    }
    void releaseResources() override {}

    int wholes = 0;
    juce::RectangleList<int> areas;
};

// A frozen 2 s stereo bank with a small cloud over it, the read position
// with a band of position variation around it, and the live rings; the
// centre at the editor's size, its panes where the editor puts them.
struct CentreScene
{
    explicit CentreScene(int view)
    {
        fake.setBank(2, 96000, [](int c, int i) {
            return 0.5f * std::sin(0.031f * static_cast<float>(i) * static_cast<float>(c + 1))
                 * (0.3f + 0.7f * std::abs(std::sin(static_cast<float>(i) * 1e-4f)));
        });
        fake.freeze(2.0f, 2.0f, 1.0f);
        auto& s = fake.state;
        s.grainCount.store(6);
        for (std::size_t k = 0; k < 6; ++k)
        {
            s.grainPosition[k].store(0.1f + 0.15f * static_cast<float>(k));
            s.grainSpan[k].store(0.04f);
            s.grainLevel[k].store(0.6f);
            s.grainPhase[k].store(0.2f);
            s.grainRate[k].store(k % 2 == 0 ? 1.0f : -1.0f);
            s.grainOffset[k].store(0.02f);
            s.grainFilterFrequency[k].store(k % 3 == 0 ? 0.0f : 500.0f * static_cast<float>(k));
            s.grainFilterQ[k].store(2.0f);
        }
        s.grainsPerSecond.store(20.0f);
        s.activeVoices.store(6);
        fake.head = 0.45f;
        fake.threshold = 0.25f;
        for (int k = 0; k < 1000; ++k)
        {
            fake.live[static_cast<std::size_t>(2 * k)] = -0.2f;
            fake.live[static_cast<std::size_t>(2 * k + 1)] = 0.3f;
            fake.gate[static_cast<std::size_t>(3 * k)] = 0.1f + 0.1f * static_cast<float>(k % 5);
            fake.gate[static_cast<std::size_t>(3 * k + 1)] = 0.1f;
        }
        qw::test::setPlainValue(processor.parameterState, "aloft.grain.position.var", 100.0f);
        centre = std::make_unique<AloftCentre>(fake, &processor.parameterState, [view] { return view; },
                                               [] { return 1; });
        centre->setBounds(0, 0, 834, 280);
        centre->subgraphs[0]->setBounds(0, 0, 834, 204);
        centre->subgraphs[1]->setBounds(136, 204, 522, 50);
        centre->subgraphs[2]->setBounds(136, 254, 522, 26);
        holder.setSize(834, 280);
        holder.addAndMakeVisible(*centre);
    }

    ~CentreScene() { holder.removeChildComponent(centre.get()); }

    // One refresh pass of the centre's timer (the panes refresh by hand:
    // without a window none of them is showing).
    void tick()
    {
        centre->refreshVisibleGraphs();
        for (auto& pane : centre->subgraphs)
            pane->refresh();
    }

    juce::Image paint()
    {
        juce::Image image(juce::Image::ARGB, 834, 280, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        holder.paintEntireComponent(g, true);
        return image;
    }

    qw::test::FakeVisualSource fake;
    qw::strata::AloftProcessor processor;
    std::unique_ptr<AloftCentre> centre;
    juce::Component holder;
};

std::vector<qw::ui::PaneGenerations> generationsOf(AloftCentre const& centre)
{
    std::vector<qw::ui::PaneGenerations> out;
    for (auto const& pane : centre.subgraphs)
        out.push_back(pane->generations);
    return out;
}

// Moves the fake attack-gate ring on by one entry, as the engine does every
// 10 ms: the oldest entry drops out and a new one arrives at the end.
void scrollGate(qw::test::FakeVisualSource& fake, int step)
{
    std::copy(fake.gate.begin() + 3, fake.gate.end(), fake.gate.begin());
    fake.gate[2997] = 0.2f + 0.05f * static_cast<float>(step % 7);
    fake.gate[2998] = 0.1f + 0.02f * static_cast<float>(step % 3);
    fake.gate[2999] = step % 5 == 0 ? 1.0f : 0.0f;
}

int differingPixels(juce::Image const& a, juce::Image const& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return differing;
}

class CentreRepaint : public ::testing::TestWithParam<int>
{
};

TEST_P(CentreRepaint, UnchangedRefreshesAskForNoPaint)
{
    CentreScene scene(GetParam());
    for (int i = 0; i < 12; ++i)
        scene.tick();
    auto* record = new RepaintRecord();
    scene.centre->setCachedComponentImage(record);
    record->wholes = 0; // attaching it repaints once
    auto const before = generationsOf(*scene.centre);
    for (int i = 0; i < 60; ++i)
        scene.tick();
    EXPECT_EQ(record->wholes, 0);
    EXPECT_TRUE(record->areas.isEmpty()) << record->areas.getBounds().toString();
    EXPECT_TRUE(generationsOf(*scene.centre) == before);

    // The read line moves: only its pointer count rises, and only the
    // strips of its old and new place and of the band's moving edges are
    // asked for.
    scene.fake.head = 0.5f;
    scene.tick();
    auto const& frozen = *scene.centre->frozenGraph;
    EXPECT_EQ(frozen.generations.pointer, before[0].pointer + 1);
    EXPECT_EQ(frozen.generations.overlays, before[0].overlays);
    EXPECT_EQ(frozen.generations.data, before[0].data);
    EXPECT_GT(record->areas.getNumRectangles(), 0);
    EXPECT_LT(record->areas.getBounds().getWidth(), 834) << record->areas.getBounds().toString();
    int area = 0;
    for (auto const& r : record->areas)
        area += r.getWidth() * r.getHeight();
    EXPECT_LT(area, 834 * 204 / 4);

    // One grain fades: the overlays count rises and the input graph and the
    // readout ask for nothing.
    record->areas.clear();
    scene.fake.state.grainLevel[2].store(0.3f);
    scene.tick();
    EXPECT_EQ(frozen.generations.overlays, before[0].overlays + 1);
    EXPECT_TRUE(scene.centre->inputGraph->generations == before[1]);
    EXPECT_FALSE(record->areas.isEmpty());
    EXPECT_FALSE(record->areas.intersects(scene.centre->inputGraph->getBounds()));
    scene.centre->setCachedComponentImage(nullptr);
}

// As the editor's own tick test: painted through a cached image that keeps
// what was not repainted, the picture after the refreshes equals one
// painted from scratch.
TEST_P(CentreRepaint, PictureAfterRefreshesEqualsAFullRepaint)
{
    CentreScene scene(GetParam());
    scene.tick();
    scene.centre->setBufferedToImage(true);
    scene.paint();
    auto& s = scene.fake.state;
    auto const steps = std::vector<std::function<void()>> {
        [&] { scene.fake.head = 0.62f; },
        [&] { s.grainPosition[1].store(0.8f); },
        [&] { s.grainPhase[3].store(0.9f); s.grainLevel[0].store(0.2f); },
        [&] { s.grainCount.store(4); },
        [&] { s.grainFilterFrequency[1].store(3000.0f); scene.fake.head = 0.05f; },
        [&] { s.grainPosition[4].store(0.3f); s.grainCount.store(6); s.grainGainRight[5].store(0.0f); },
        [&] { scene.fake.gate[1500] = 0.9f; },
        [&] { s.activeVoices.store(5); },
        [&] { qw::test::setPlainValue(scene.processor.parameterState, "aloft.grain.position.var", 200.0f); },
        [&] { scene.fake.head = -1.0f; },
    };
    for (auto const& step : steps)
    {
        step();
        for (int i = 0; i < 6; ++i)
        {
            scene.tick();
            scene.paint();
        }
    }
    for (int i = 0; i < 60; ++i)
        scene.tick();
    auto const cached = scene.paint();
    scene.centre->setBufferedToImage(false);
    EXPECT_EQ(differingPixels(cached, scene.paint()), 0);
}

// A dense cloud in the middle of the stereo field, as the demo's: grains
// stacked on one strip, each with two mirrored windows, moving on through
// their windows and coming and going. The kept picture equals one painted
// from scratch.
TEST(CentreRepaintDenseCloud, PictureAfterRefreshesEqualsAFullRepaint)
{
    CentreScene scene(0);
    auto& s = scene.fake.state;
    auto const place = [&](float age) {
        s.grainCount.store(96);
        for (std::size_t k = 0; k < 96; ++k)
        {
            float const phase = std::fmod((static_cast<float>(k) + 0.5f) / 96.0f + age, 1.0f);
            s.grainPosition[k].store(0.5f + 0.04f * (phase - 0.5f));
            s.grainSpan[k].store(0.04f);
            s.grainPhase[k].store(phase);
            s.grainLevel[k].store(0.9f * std::sin(3.1415927f * phase));
            s.grainRate[k].store(1.0f);
            s.grainOffset[k].store(0.0f);
            s.grainGainLeft[k].store(0.707f);
            s.grainGainRight[k].store(k % 17 == 0 ? 0.5f : 0.707f);
        }
    };
    place(0.0f);
    scene.tick();
    scene.centre->setBufferedToImage(true);
    scene.paint();
    for (int step = 1; step <= 12; ++step)
    {
        place(0.013f * static_cast<float>(step));
        if (step == 6)
            s.grainCount.store(70);
        scene.tick();
        scene.paint();
    }
    auto const cached = scene.paint();
    scene.centre->setBufferedToImage(false);
    EXPECT_EQ(differingPixels(cached, scene.paint()), 0);
}

// The input graph's levels scroll one ring entry per 10 ms, which at the
// editor's width is about half a pixel: a refresh that finds them moved by
// less than a pixel leaves the pane for one refresh, and the next paints
// the scroll they add up to. A ring that stops is painted on the next
// refresh, any other change at once, and the picture kept through all of
// it equals one painted from scratch.
TEST(CentreRepaintScroll, LevelsRepaintWhenTheyHaveScrolledAPixel)
{
    struct Case
    {
        char const* name;
        int width;
        int paintsOver12Entries;
    };
    Case const cases[] = {
        { "editor's width, about half a pixel per entry", 522, 6 },
        { "wider than the ring, a pixel or more per entry", 1100, 12 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CentreScene scene(0);
        auto& input = *scene.centre->inputGraph;
        input.setBounds(136, 204, c.width, 50);
        scene.tick();
        scene.centre->setBufferedToImage(true);
        scene.paint();
        auto const paints = [&] { return input.generations.overlays; };

        auto const before = paints();
        for (int step = 0; step < 12; ++step)
        {
            scrollGate(scene.fake, step);
            scene.tick();
            scene.paint();
        }
        EXPECT_EQ(paints() - before, static_cast<std::uint64_t>(c.paintsOver12Entries));

        // One more entry, then the ring stops: painted by the next refresh.
        auto const stopped = paints();
        scrollGate(scene.fake, 12);
        scene.tick();
        scene.paint();
        scene.tick();
        scene.paint();
        EXPECT_EQ(paints(), stopped + 1);
        for (int i = 0; i < 60; ++i)
            scene.tick();
        EXPECT_EQ(paints(), stopped + 1);

        // An entry and a new threshold: painted at once.
        auto const moved = paints();
        scrollGate(scene.fake, 13);
        scene.fake.threshold = 0.3f;
        scene.tick();
        EXPECT_EQ(paints(), moved + 1);
        scene.paint();

        auto const cached = scene.paint();
        scene.centre->setBufferedToImage(false);
        EXPECT_EQ(differingPixels(cached, scene.paint()), 0);
    }
}

// The editor leaves out what it keeps under the centre where a pane reports
// that it paints opaque pixels: the spectrogram does over its draw area, and
// every pixel there is opaque when the centre is painted over nothing.
TEST(CentreOpaqueArea, TheSpectrogramCoversItsDrawAreaAndNothingElseClaimsAny)
{
    for (int const view : { 0, 1 })
    {
        SCOPED_TRACE(view == 0 ? "envelope" : "spectrogram");
        CentreScene scene(view);
        auto const& frozen = *scene.centre->frozenGraph;
        EXPECT_TRUE(scene.centre->opaqueAreas().isEmpty()) << "nothing is drawn before the first refresh";
        scene.tick();
        auto const areas = scene.centre->opaqueAreas();
        EXPECT_TRUE(scene.centre->inputGraph->opaqueArea().isEmpty());
        if (view == 0)
        {
            EXPECT_TRUE(areas.isEmpty());
            continue;
        }
        auto const expected = frozen.drawArea().toNearestInt() + frozen.getPosition();
        ASSERT_EQ(areas.getNumRectangles(), 1);
        EXPECT_EQ(areas.getBounds(), expected);
        auto const picture = scene.paint();
        int transparent = 0;
        for (int y = expected.getY(); y < expected.getBottom(); ++y)
            for (int x = expected.getX(); x < expected.getRight(); ++x)
                transparent += picture.getPixelAt(x, y).getAlpha() != 0xff;
        EXPECT_EQ(transparent, 0);

        scene.centre->frozenGraph->setVisible(false);
        EXPECT_TRUE(scene.centre->opaqueAreas().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Views, CentreRepaint, ::testing::Values(0, 1),
                         [](auto const& test) { return test.param == 0 ? "Envelope" : "Spectrogram"; });

}

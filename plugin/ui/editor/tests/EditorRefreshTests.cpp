/*
 * Checks how the editor turns the processor's answers into the state of its cells, both on
 * refreshControlActivity and on the timer tick: visibility, enabling, alpha dimming, placeholder
 * and caption, contextual limits, inactive arcs and clamped live proportions. EditorRefresh and
 * SelfRefreshingCells drive a FakeActivityProcessor whose sets and values each test changes before
 * it calls the refresh or timerCallback by hand. SelfRefreshingCells builds its own spec and
 * one-node layout, so each widget reads a fixture member that the test moves. Repaints are counted
 * through cached component images. EditorTickRepaint compares a picture built from partial
 * repaints with one painted from scratch.
 */
#include "support/ActivityFixture.h"
#include "support/EditorFixture.h"

#include "plugin/spec/BuiltinTheme.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/SegmentedButton.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace {

namespace property = qw::ui::property;

// The processor is declared before the editor, so it is constructed first and destroyed after the
// editor, which the fake processor backs.
class EditorRefresh : public ::testing::Test
{
protected:
    // The id must have a cell, because cellFor's result is dereferenced without a check.
    qw::ui::QWEditor::Cell& cell(char const* id) { return *editor->cellFor(id); }
    // A key the slider never set reads as a void var, which casts to false or 0, so a missing
    // property looks like an unset flag.
    juce::var sliderProperty(char const* id, juce::Identifier const& key)
    {
        return cell(id).slider->getProperties()[key];
    }

    qw::test::FakeActivityProcessor processor;
    std::unique_ptr<qw::ui::QWEditor> editor = qw::test::makeActivityEditor(processor);
};

// Attached to one cell, it counts the times a layout pass moved or resized that cell.
struct MoveCounter : juce::ComponentListener
{
    int moves = 0;
    void componentMovedOrResized(juce::Component&, bool, bool) override { ++moves; }
};

TEST_F(EditorRefresh, ShowsHidesAndDimsCellsByTheProcessorsAnswers)
{
    struct Case
    {
        char const* name;
        char const* id;
        bool invisible;
        bool inactive;
        bool shown;
        bool enabled;
        float alpha;
        bool placeholder;
        bool caption;
    };
    // x.a stays as a dimmed, disabled placeholder with its caption hidden while it is invisible.
    // x.b under the same answer is hidden outright and keeps its caption. Inactivity alone dims
    // and disables a visible cell to alpha 0.4.
    Case const cases[] = {
        { "hidden with placeholder", "x.a", true, false, true, false, 0.4f, true, false },
        { "hidden without placeholder", "x.b", true, false, false, true, 1.0f, false, true },
        { "visible but inactive", "x.b", false, true, true, false, 0.4f, false, true },
        { "visible and active", "x.b", false, false, true, true, 1.0f, false, true },
    };
    for (auto const& c : cases)
    {
        // Both sets are cleared on every case, so no answer from an earlier case carries into the
        // next refresh.
        processor.invisible.clear();
        processor.inactive.clear();
        if (c.invisible)
            processor.invisible.add(c.id);
        if (c.inactive)
            processor.inactive.add(c.id);
        editor->refreshControlActivity();
        auto& target = cell(c.id);
        EXPECT_EQ(target.isVisible(), c.shown) << c.name;
        EXPECT_EQ(target.isEnabled(), c.enabled) << c.name;
        EXPECT_FLOAT_EQ(target.getAlpha(), c.alpha) << c.name;
        EXPECT_EQ((bool) sliderProperty(c.id, property::placeholder), c.placeholder) << c.name;
        EXPECT_EQ(target.label->isVisible(), c.caption) << c.name;
    }
}

// x.c sits beside the hidden x.b, so it moves once when x.b drops out. The second refresh sees no
// change in visibility and must not lay the editor out again.
TEST_F(EditorRefresh, HidingACellLaysTheEditorOutOnce)
{
    MoveCounter counter;
    cell("x.c").addComponentListener(&counter);
    processor.invisible.add("x.b");
    editor->refreshControlActivity();
    editor->refreshControlActivity();
    cell("x.c").removeComponentListener(&counter);
    EXPECT_EQ(counter.moves, 1);
    EXPECT_FALSE(cell("x.b").isVisible());
}

// A limit range sets contextualRange and its two bounds on the slider, and an ineffective control
// sets arcInactive on that slider only.
TEST_F(EditorRefresh, ContextualLimitsAndEffectivenessBecomeProperties)
{
    processor.limits["x.a"] = juce::Range<double>(10.0, 200.0);
    processor.ineffective.add("x.a");
    editor->refreshControlActivity();
    EXPECT_TRUE((bool) sliderProperty("x.a", property::contextualRange));
    EXPECT_EQ((double) sliderProperty("x.a", property::contextualLower), 10.0);
    EXPECT_EQ((double) sliderProperty("x.a", property::contextualUpper), 200.0);
    EXPECT_TRUE((bool) sliderProperty("x.a", property::arcInactive));
    EXPECT_FALSE((bool) sliderProperty("x.b", property::arcInactive));

    // Once the limits are gone, contextualRange turns false but the lower and upper properties
    // keep their last values, 10 and 200.
    processor.limits.erase("x.a");
    editor->refreshControlActivity();
    EXPECT_FALSE((bool) sliderProperty("x.a", property::contextualRange));
    EXPECT_EQ((double) sliderProperty("x.a", property::contextualLower), 10.0);
    EXPECT_EQ((double) sliderProperty("x.a", property::contextualUpper), 200.0);
}

// timerCallback reads processor.live and stores it as liveProportion. Values outside 0 to 1 are
// clamped, and values that are not finite, NaN and +infinity alike, show as 0 rather than 1.
TEST_F(EditorRefresh, LiveProportionsAreClampedIntoZeroToOne)
{
    struct Case
    {
        float live;
        double shown;
    };
    Case const cases[] = {
        { 0.25f, 0.25 },
        { 1.5f, 1.0 },
        { -2.0f, 0.0 },
        { std::numeric_limits<float>::quiet_NaN(), 0.0 },
        { std::numeric_limits<float>::infinity(), 0.0 },
    };
    for (auto const& c : cases)
    {
        processor.live = c.live;
        editor->timerCallback();
        EXPECT_EQ((double) sliderProperty("x.c", property::liveProportion), c.shown) << c.live;
    }
}

TEST_F(EditorRefresh, ControlAlphaIsClampedBeforeDimming)
{
    struct Case
    {
        float token;
        float enabled;
        float disabled;
    };
    Case const cases[] = { { 1.5f, 1.0f, 0.4f }, { -0.2f, 0.0f, 0.0f }, { 0.5f, 0.5f, 0.2f } };
    for (auto const& c : cases)
    {
        // Each case starts from a fresh copy of the built-in theme, so only controlAlpha differs
        // between installs.
        auto document = qw::spec::baked::aloftTheme();
        document.base.scalars["controlAlpha"] = c.token;
        editor->installTheme(document);
        processor.inactive.clear();
        editor->refreshControlActivity();
        EXPECT_NEAR(cell("x.b").getAlpha(), c.enabled, 1.0 / 255) << c.token;
        processor.inactive.add("x.b");
        editor->refreshControlActivity();
        EXPECT_NEAR(cell("x.b").getAlpha(), c.disabled, 1.0 / 255) << c.token;
    }
}

// Counts the repaints a component asks for; the test needs no picture.
struct RepaintCounter : juce::CachedComponentImage
{
    // The count is held by reference in the fixture's map. The component owns this image once
    // setCachedComponentImage is called, so the map must outlive the widgets.
    explicit RepaintCounter(int& c) : count(c) {}
    // It paints nothing, because only the invalidation calls are of interest.
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return ++count, false; }
    bool invalidate(juce::Rectangle<int> const&) override { return ++count, false; }
    void releaseResources() override {}
    int& count;
};

// The widgets that refresh themselves on the tick, each over a source the
// test moves: a selector, a cycling text button, a set/reset button and a
// knob with a live arc.
class SelfRefreshingCells : public ::testing::Test
{
protected:
    // Four controls are placed in one root node: a segmented selector and a cycling button whose
    // getters and setters read and write segment and choice, a set/reset button, and a knob whose
    // live arc reads processor.live.
    SelfRefreshingCells()
    {
        using qw::spec::Widget;
        qw::spec::EditorSpec spec;
        spec.presetBarMode = 2;
        auto add = [&spec](char const* id, Widget widget) -> qw::spec::Control& {
            auto& c = spec.controls.emplace_back();
            c.id = id;
            c.label = id;
            c.widget = widget;
            return c;
        };
        auto& selector = add("s.selector", Widget::segmented);
        selector.choices = { "A", "B", "C" };
        selector.getter = [this] { return segment; };
        selector.setter = [this](int i) { segment = i; };
        auto& cycling = add("s.cycling", Widget::cyclingButton);
        cycling.choices = { "one", "two", "three" };
        cycling.getter = [this] { return choice; };
        cycling.setter = [this](int i) { choice = i; };
        add("s.setReset", Widget::setResetButton);
        add("x.c", Widget::knob).liveProportion = [this] { return processor.live; };

        qw::spec::LayoutDocument document;
        document.root = "root";
        auto& root = document.nodes["root"];
        root.id = "root";
        root.parameters = { "s.selector", "s.cycling", "s.setReset", "x.c" };
        editor = std::make_unique<qw::ui::QWEditor>(processor, processor.tree, std::move(spec), document);
        // With the timer stopped, only the test's own tick() calls run timerCallback, so every
        // counted repaint follows a known change.
        editor->stopTimer(); // the test ticks by hand
        editor->resized();
        // engagedSource is replaced only after construction, because the button exists only once
        // the editor has built its cells.
        editor->cellFor("s.setReset")->setResetButton->engagedSource = [this] { return lit; };
        // This first tick brings every widget up to its sources before the counters are attached,
        // so the counted ticks start with nothing stale.
        editor->timerCallback();
        // repaints[widget] creates each entry, and a std::map node never moves, so the reference
        // each counter holds stays valid.
        for (auto* widget : widgets())
            widget->setCachedComponentImage(new RepaintCounter(repaints[widget]));
    }

    std::vector<juce::Component*> widgets() const
    {
        std::vector<juce::Component*> all;
        for (auto* cell : editor->allCells())
            all.push_back(cell->widget());
        return all;
    }

    // Ticks, and names the widgets that asked for a repaint.
    std::set<juce::String> tick()
    {
        // Every count is reset first, so the set that comes back names only what this one tick
        // invalidated.
        for (auto& [widget, count] : repaints)
            count = 0;
        editor->timerCallback();
        std::set<juce::String> repainted;
        for (auto& [widget, count] : repaints)
            if (count > 0)
                repainted.insert(widget->getName());
        return repainted;
    }

    qw::test::FakeActivityProcessor processor;
    int segment = 0;
    int choice = 0;
    bool lit = false;
    // Outlives the editor, whose widgets hold the counters.
    std::map<juce::Component*, int> repaints;
    std::unique_ptr<qw::ui::QWEditor> editor;
};

TEST_F(SelfRefreshingCells, ATickRepaintsOnlyTheWidgetWhoseSourceMoved)
{
    // These read what each widget shows: the selected segment, the button text, the engaged flag
    // and the knob's liveProportion.
    auto selected = [this] { return editor->cellFor("s.selector")->segmentedButton->selectedIndex; };
    auto text = [this] { return editor->cellFor("s.cycling")->textButton->getButtonText(); };
    auto engaged = [this] { return editor->cellFor("s.setReset")->setResetButton->engaged; };
    auto arc = [this] { return (double) editor->cellFor("x.c")->slider->getProperties()[property::liveProportion]; };
    struct Step
    {
        char const* name;
        std::function<void()> change;
        char const* repainted;
        std::function<bool()> shown;
    };
    // Each step makes one change. The first tick must repaint exactly the named widget, or nothing
    // when repainted is null.
    Step const steps[] = {
        { "nothing moved", [] {}, nullptr, [&] { return selected() == 0 && text() == "one" && ! engaged(); } },
        { "segment", [&] { segment = 2; }, "s.selector", [&] { return selected() == 2; } },
        // Clamped to the last segment and choice: the next tick sees no change.
        { "segment past the end", [&] { segment = 7; }, nullptr, [&] { return selected() == 2; } },
        { "choice", [&] { choice = 1; }, "s.cycling", [&] { return text() == "two"; } },
        { "choice past the end", [&] { choice = 9; }, "s.cycling", [&] { return text() == "three"; } },
        { "lit", [&] { lit = true; }, "s.setReset", [&] { return engaged(); } },
        { "live arc", [&] { processor.live = 0.5f; }, "x.c", [&] { return arc() == 0.5; } },
        // Shown as 0, which the arc already was not: repainted once, then left.
        { "live arc not finite", [&] { processor.live = std::numeric_limits<float>::quiet_NaN(); }, "x.c",
          [&] { return arc() == 0.0; } },
    };
    // Three more ticks with no change must repaint nothing. This catches a widget that repaints on
    // every tick or that keeps seeing a difference after it has clamped a value.
    for (auto const& step : steps)
    {
        step.change();
        auto const first = tick();
        if (step.repainted != nullptr)
            EXPECT_EQ(first, std::set<juce::String> { step.repainted }) << step.name;
        else
            EXPECT_TRUE(first.empty()) << step.name;
        EXPECT_TRUE(step.shown()) << step.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(tick().empty()) << step.name << ": unchanged tick " << i;
    }
}

// The editor repaints only the widgets whose drawn state changed. Painted
// through a cached image that keeps what was not repainted, the picture after
// the ticks must equal one painted from scratch.
class EditorTickRepaint : public qw::test::EditorFixture
{
};

// Two rounds run on the same editor, each inside a fresh holder. Round 0 changes one knob's
// effectiveness, and round 1 also changes visibility, the view and contextual limits.
TEST_F(EditorTickRepaint, PictureAfterTicksEqualsAFullRepaint)
{
  for (int round = 0; round < 2; ++round)
  {
    // The timer is stopped on every round, so only the three hand ticks change what is drawn.
    editor->stopTimer(); // the test ticks by hand
    juce::Component holder;
    holder.setSize(editor->getWidth(), editor->getHeight());
    holder.addAndMakeVisible(*editor);
    // Buffered to an image, the editor repaints only the regions its widgets invalidate, and the
    // rest of the picture comes from the cache.
    editor->setBufferedToImage(true);
    auto paintHolder = [&holder] {
        // Each picture starts from a cleared ARGB image, so the two pictures differ only in what
        // the editor painted.
        juce::Image image(juce::Image::ARGB, holder.getWidth(), holder.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        holder.paintEntireComponent(g, true);
        return image;
    };
    // First the effectiveness of a knob alone, then visibility and limits.
    if (round == 0)
        setPlain("aloft.transition.crossfade", 500.0f);
    else
    {
        setPlain("aloft.filter.q.val", 0.0f);
        setPlain("aloft.movement.mode", 1.0f);
        setPlain("aloft.capture.length", 0.5f);
        processor->setView(1);
    }
    // The sliders take their new values before the picture is cached, so
    // only what the ticks change is left to repaint.
    qw::test::pumpMessages(50);
    // This first paint fills the cache, and its result is not kept.
    paintHolder();
    for (int i = 0; i < 3; ++i)
        tick();
    // This paint comes from the cache after the ticks, with only the invalidated regions drawn
    // again.
    auto const cached = paintHolder();

    // With buffering off, the next paint draws every pixel of the editor afresh.
    editor->setBufferedToImage(false);
    auto const full = paintHolder();

    // The centre's graphs are transparent over the panel's resampled
    // texture, which a clipped repaint blends one step differently: a stale
    // region differs by far more than that.
    auto const apart = [](juce::Colour a, juce::Colour b) {
        // Pixels count as apart when any channel differs by more than 1 out of 255.
        return std::abs(a.getRed() - b.getRed()) > 1 || std::abs(a.getGreen() - b.getGreen()) > 1
            || std::abs(a.getBlue() - b.getBlue()) > 1 || std::abs(a.getAlpha() - b.getAlpha()) > 1;
    };
    int differing = 0;
    for (int y = 0; y < full.getHeight(); ++y)
        for (int x = 0; x < full.getWidth(); ++x)
            differing += apart(cached.getPixelAt(x, y), full.getPixelAt(x, y));
    EXPECT_EQ(differing, 0) << round;
    // The editor is detached so that the next round can add it to a new holder.
    holder.removeChildComponent(editor.get());
  }
}

}

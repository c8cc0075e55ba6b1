// The graphs as controls: mouse and wheel sequences through the processor's
// real parameters and the real engine, with what the host is told.
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "plugin/processor/tests/support/EngineRig.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qw::ui::Bank;
using qw::ui::BufferGraph;
using qw::ui::EnvelopeRenderer;
using qw::ui::EnvelopeScale;

// The processor with both graphs over its engine, 404 x 104 each, so their
// drawing areas are (2, 2, 400, 100).
struct Rig
{
    // Declared first so the processor is built before gesture and engine, which both read from it
    // during their own initialisation.
    qw::strata::AloftProcessor processor;
    // The graphs send their drags through this object, bound to the processor's parameters;
    // HostRecord then sees what reaches the host.
    qw::ui::ApvtsParameterGesture gesture { processor.parameterState };
    qw::dsp::AloftVisualSource const& engine = *processor.getAloftVisualSource();
    std::unique_ptr<BufferGraph> frozen, input;
    juce::AudioBuffer<float> block { 2, 512 };
    juce::MidiBuffer midi;
    // Samples played so far, so the noise carries on across blocks instead of repeating each one.
    long clock = 0;

    Rig()
    {
        // The 512-sample block size set here matches the size of the block that play fills.
        processor.setPlayConfigDetails(2, 2, 48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        // The frozen graph's grain overlay reads the raw position-variation value, which the wheel
        // cases change.
        frozen = std::make_unique<BufferGraph>(engine, Bank::frozen, std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true));
        frozen->grainOverlay = std::make_unique<qw::ui::GrainOverlay>(
            qw::ui::VisualPalette {}, processor.parameterState.getRawParameterValue("aloft.grain.position.var"));
        input = std::make_unique<BufferGraph>(engine, Bank::input, std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
        // The attack overlay draws with the input graph's own palette.
        input->attackOverlay = std::make_unique<qw::ui::AttackOverlay>(input->palette);
        for (auto* g : { frozen.get(), input.get() })
        {
            // Every graph gets the gesture; WithoutAGestureNothingIsDragged clears it again to
            // show that nothing is sent then.
            g->gesture = &gesture;
            // The x of a proportion p of the area is 2 + 400 * p, which the tests use for the read
            // position.
            g->setBounds(0, 0, 404, 104);
            g->setVisible(true);
        }
    }

    void play(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.setSample(c, i, qw::test::noiseAt(c, clock + i, 0.3f));
            clock += 512;
            // A visual snapshot is asked for before each block, and both graphs refresh after it,
            // so every block's state is offered to them.
            engine.requestVisualSnapshot();
            processor.processBlock(block, midi);
            frozen->refresh();
            input->refresh();
        }
    }

    // Freezes and plays until the whole capture is copied and the cloud plays.
    void freeze()
    {
        // 100 blocks of 512 samples are about 1.07 s at 48 kHz, played before the freeze.
        play(100);
        set("aloft.freeze", 1.0f);
        auto const& state = *engine.visualState();
        // At most 2000 more blocks, about 21 s; if the condition is never met the loop simply ends
        // and the callers' expectations fail instead.
        for (int i = 0; i < 2000; ++i)
        {
            play(1);
            if (state.freezeState.load() == 2 && frozen->capturedColumns == 512 && engine.playbackHeadPosition() >= 0.0f)
                break;
        }
    }

    void set(juce::String const& id, float plain) { qw::test::setPlainValue(processor.parameterState, id, plain); }
    float plain(juce::String const& id) { return qw::test::plainValue(processor.parameterState, id); }
    // proportion is the normalised 0..1 value that the host sees, while plain is in the
    // parameter's own units.
    float proportion(juce::String const& id) { return processor.parameterState.getParameter(id)->getValue(); }
    // The cooldown line's x as the graph computes it.
    float cooldownLineX()
    {
        // A cooldown of 0.25 s is the time -0.25 s, which the window maps to x 392.
        return BufferGraph::xOfTime(input->drawArea(), input->window, -plain("aloft.attack.cooldown"));
    }
    // An x in the lower half far from the read position and the handles at
    // the capture's time zero (x 202).
    float awayFromHead() { return 2.0f + 400.0f * engine.playbackHeadPosition() > 200.0f ? 60.0f : 340.0f; }
};

// The point is both the event's position and its press position, with one click and the current
// time. right selects the right-button modifier, anything else the left.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, bool right = false)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    juce::ModifierKeys const mods(right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    return { source, p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), p,
             juce::Time::getCurrentTime(), 1, false };
}

// One step of a scripted sequence. For wheel steps x is the wheel's deltaY, and for mode steps it
// is the value set.
struct GestureStep
{
    enum Kind
    {
        down,
        rightDown,
        drag,
        up,
        wheel,
        reversedWheel,
        mode,   // sets "aloft.movement.mode" to x
        hide,
        destroy,
        refresh
    } kind;
    float x = 0.0f, y = 0.0f;
};

struct GestureCase
{
    char const* name;
    Bank bank;
    bool frozenCapture;
    std::function<void(Rig&)> before;
    // Positions may depend on the rig (the engine's read position).
    std::function<std::vector<GestureStep>(Rig&)> steps;
    char const* gestures;
    std::function<void(Rig&)> check;
};

// Wheel steps always act at (100, 20). A destroy resets the owning pointer, so it must be a case's
// last step: later steps would reach a deleted graph.
void play(Rig& rig, BufferGraph& graph, GestureStep const& s)
{
    switch (s.kind)
    {
        case GestureStep::down: graph.mouseDown(mouseAt(graph, { s.x, s.y })); break;
        case GestureStep::rightDown: graph.mouseDown(mouseAt(graph, { s.x, s.y }, true)); break;
        case GestureStep::drag: graph.mouseDrag(mouseAt(graph, { s.x, s.y })); break;
        case GestureStep::up: graph.mouseUp(mouseAt(graph, { s.x, s.y }, false)); break;
        case GestureStep::wheel:
        case GestureStep::reversedWheel:
        {
            juce::MouseWheelDetails wheel {};
            wheel.deltaY = s.x;
            wheel.isReversed = s.kind == GestureStep::reversedWheel;
            graph.mouseWheelMove(mouseAt(graph, { 100.0f, 20.0f }), wheel);
            break;
        }
        case GestureStep::mode: rig.set("aloft.movement.mode", s.x); break;
        case GestureStep::hide: graph.setVisible(false); break;
        case GestureStep::destroy:
            if (&graph == rig.frozen.get())
                rig.frozen.reset();
            else
                rig.input.reset();
            break;
        case GestureStep::refresh: graph.refresh(); break;
    }
}

constexpr char const* cooldown = "aloft.attack.cooldown";
constexpr char const* threshold = "aloft.attack.threshold";

// Each case is a scripted sequence on one graph, with the begin/end gestures the host must see and
// an optional check.
TEST(BufferGraphInteraction, MouseSequencesGiveOneGesturePerDrag)
{
    // The cooldown line of 0.25 s sits at 2 + 400 * 9.75 / 10 = 392; the
    // threshold line (off, 0 dB) at the top, y = 2.
    GestureCase const cases[] = {
        { "cooldown grabbed 4.2 px beside its line", Bank::input, false, {},
          [](Rig& r) {
              // Together with the next case, a 4.2 px offset grabs the line and a 4.3 px offset
              // does not, which brackets how far off the line a press still grabs it.
              float const x = r.cooldownLineX() - 4.2f;
              return std::vector<GestureStep> { { GestureStep::down, x, 50 }, { GestureStep::drag, 202.0f, 50 }, { GestureStep::up, 202.0f, 50 } };
          },
          "begin aloft.attack.cooldown end aloft.attack.cooldown",
          [](Rig& r) { EXPECT_NEAR(r.plain(cooldown), 5.0f, 1e-3f) << "five seconds asked, the largest value"; } },
        { "not at 4.3 px", Bank::input, false, {},
          [](Rig& r) {
              float const x = r.cooldownLineX() - 4.3f;
              return std::vector<GestureStep> { { GestureStep::down, x, 50 }, { GestureStep::drag, 202.0f, 50 }, { GestureStep::up, 202.0f, 50 } };
          },
          "", [](Rig& r) { EXPECT_NEAR(r.plain(cooldown), 0.25f, 1e-3f); } },
        { "cooldown past the left edge asks ten seconds, past the right none", Bank::input, false, {},
          [](Rig&) {
              // A drag past the left edge and then past the right edge ends at the right, so only
              // the final value of 0 is checked.
              return std::vector<GestureStep> { { GestureStep::down, 392.0f, 50 }, { GestureStep::drag, -30.0f, 50 }, { GestureStep::drag, 500.0f, 50 }, { GestureStep::up, 500.0f, 50 } };
          },
          "begin aloft.attack.cooldown end aloft.attack.cooldown",
          [](Rig& r) {
              EXPECT_EQ(r.plain(cooldown), 0.0f);
              EXPECT_TRUE(r.input->attackOverlay->dragging == false);
          } },
        { "threshold from the top to below the bottom", Bank::input, false, {},
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::down, 100.0f, 3.0f }, { GestureStep::drag, 100.0f, 2.0f }, { GestureStep::drag, 100.0f, 300.0f }, { GestureStep::up, 100.0f, 300.0f } }; },
          "begin aloft.attack.threshold end aloft.attack.threshold",
          [](Rig& r) {
              EXPECT_EQ(r.plain(threshold), -60.0f) << "-100 asked, clamped to the range";
              EXPECT_FALSE(r.input->attackOverlay->dragging);
          } },
        { "a right drag of 100 px over 400 lengthens the grains by a quarter", Bank::frozen, false,
          [](Rig& r) { r.set("aloft.grain.length.val", 100.0f); },
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::rightDown, 150, 50 }, { GestureStep::drag, 250, 50 }, { GestureStep::up, 250, 50 } }; },
          "begin aloft.grain.length.val begin aloft.grain.length.var end aloft.grain.length.val end aloft.grain.length.var",
          {} },
        { "wheel", Bank::frozen, false, [](Rig& r) { r.set("aloft.grain.position.var", 5000.0f / 6.0f); },
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::wheel, 0.25f } }; },
          "begin aloft.grain.position.var end aloft.grain.position.var",
          [](Rig& r) { EXPECT_NEAR(r.proportion("aloft.grain.position.var"), 0.51f, 1e-5f); } },
        { "reversed wheel", Bank::frozen, false, [](Rig& r) { r.set("aloft.grain.position.var", 5000.0f / 6.0f); },
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::reversedWheel, 0.25f } }; },
          "begin aloft.grain.position.var end aloft.grain.position.var",
          [](Rig& r) { EXPECT_NEAR(r.proportion("aloft.grain.position.var"), 0.49f, 1e-5f); } },
        { "a mode switch ends a target drag", Bank::frozen, true, {},
          [](Rig& r) {
              // Picks x 60 or 340, whichever half of the area the read position is not in, so the
              // press at y 90 does not start a scrub.
              float const x = r.awayFromHead();
              return std::vector<GestureStep> { { GestureStep::down, x, 90 }, { GestureStep::mode, 1 }, { GestureStep::drag, x + 30, 90 }, { GestureStep::drag, x + 40, 90 }, { GestureStep::up, x + 40, 90 } };
          },
          "begin aloft.movement.target end aloft.movement.target", {} },
        { "a mode switch ends a target drag at the next refresh too", Bank::frozen, true, {},
          [](Rig& r) {
              float const x = r.awayFromHead();
              return std::vector<GestureStep> { { GestureStep::down, x, 90 }, { GestureStep::mode, 1 }, { GestureStep::refresh }, { GestureStep::drag, x + 30, 90 } };
          },
          "begin aloft.movement.target end aloft.movement.target", {} },
        { "but not a start drag", Bank::frozen, true, {},
          [](Rig& r) {
              // The first movement marker is the start handle; pressing in the upper half at its x
              // grabs it rather than scrubbing.
              float const x = r.frozen->movementMarkers(r.frozen->drawArea()).front().x;
              return std::vector<GestureStep> { { GestureStep::down, x, 20 }, { GestureStep::mode, 1 }, { GestureStep::drag, x + 40, 20 }, { GestureStep::refresh }, { GestureStep::drag, x + 60, 20 }, { GestureStep::up, x + 60, 20 } };
          },
          "begin aloft.movement.start end aloft.movement.start",
          [](Rig& r) { EXPECT_GT(r.plain("aloft.movement.start"), 0.0f); } },
        { "the lower half elsewhere sets the centre while oscillating", Bank::frozen, true, [](Rig& r) { r.set("aloft.movement.mode", 1.0f); },
          [](Rig& r) {
              float const x = r.awayFromHead();
              return std::vector<GestureStep> { { GestureStep::down, x, 95 }, { GestureStep::up, x, 95 } };
          },
          "begin aloft.movement.centre end aloft.movement.centre", {} },
        { "hidden mid-drag", Bank::input, false, {},
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::down, 100.0f, 2.0f }, { GestureStep::drag, 100.0f, 40.0f }, { GestureStep::hide } }; },
          "begin aloft.attack.threshold end aloft.attack.threshold",
          [](Rig& r) { EXPECT_FALSE(r.input->attackOverlay->dragging); } },
        { "destroyed mid-drag (input)", Bank::input, false, {},
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::down, 392.0f, 50 }, { GestureStep::drag, 300.0f, 50 }, { GestureStep::destroy } }; },
          "begin aloft.attack.cooldown end aloft.attack.cooldown", {} },
        { "destroyed mid-drag (frozen)", Bank::frozen, false, {},
          [](Rig&) { return std::vector<GestureStep> { { GestureStep::rightDown, 100, 50 }, { GestureStep::drag, 150, 40 }, { GestureStep::destroy } }; },
          "begin aloft.grain.length.val begin aloft.grain.length.var end aloft.grain.length.val end aloft.grain.length.var", {} },
    };
    // A new Rig for each case, so the parameters and graphs start from defaults and no drag
    // carries over between cases.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.frozenCapture)
            rig.freeze();
        else
            rig.play(4);
        if (c.before)
            c.before(rig);
        // Read after the before hook, so the right-drag case measures only the drag's change.
        float const lengthBefore = rig.proportion("aloft.grain.length.val");
        // Recording starts after the setup, so the before hooks' parameter sets are not part of
        // the gestures compared below.
        qw::test::HostRecord host(rig.processor);
        auto* graph = c.bank == Bank::frozen ? rig.frozen.get() : rig.input.get();
        for (auto const& s : c.steps(rig))
            play(rig, *graph, s);
        // Nothing more is sent once the graph lets go.
        if (rig.frozen)
            rig.frozen->paneRelease();
        EXPECT_EQ(host.gestures(), c.gestures);
        // A 100 px right drag over a 400 px area is a quarter, so the length's proportion grows by
        // 0.25 with a single value change to its variation.
        if (juce::String(c.name).startsWith("a right drag"))
        {
            EXPECT_NEAR(rig.proportion("aloft.grain.length.val") - lengthBefore, 0.25f, 1e-4f);
            EXPECT_EQ(host.count("value", "aloft.grain.length.var"), 1);
        }
        if (c.check)
            c.check(rig);
    }
}

TEST(BufferGraphInteraction, APressOnTheReadPositionScrubsAndTheHeadFollows)
{
    Rig rig;
    rig.freeze();
    float const head = rig.engine.playbackHeadPosition();
    ASSERT_GE(head, 0.0f);
    qw::test::HostRecord host(rig.processor);
    auto& graph = *rig.frozen;
    // For a head at 0.3 this is x 122; the press lands 5 px to its right.
    float const x = 2.0f + 400.0f * head;
    graph.mouseDown(mouseAt(graph, { x + 5.0f, 95.0f }));
    EXPECT_TRUE(graph.scrubbing) << "the lower half on the read position scrubs";
    // The goal lies in the other half from the head: a head at 0.7 gives 0.2, which is x 82.
    float const goal = head > 0.5f ? 0.2f : 0.8f;
    graph.mouseDrag(mouseAt(graph, { 2.0f + 400.0f * goal, 95.0f }));
    // Two blocks let the engine move the head to the scrubbed position before it is read.
    rig.play(2);
    EXPECT_NEAR(rig.engine.playbackHeadPosition(), goal, 0.02f);
    graph.mouseUp(mouseAt(graph, { 2.0f + 400.0f * goal, 95.0f }, false));
    EXPECT_FALSE(graph.scrubbing);
    EXPECT_TRUE(host.events.empty()) << "scrubbing changes no parameter";

    // The upper half scrubs wherever it is pressed, away from the start
    // handle (at the capture's time zero, x 202).
    graph.mouseDown(mouseAt(graph, { 2.0f + 400.0f * 0.9f, 20.0f }));
    EXPECT_TRUE(graph.scrubbing);
    graph.mouseUp(mouseAt(graph, { 2.0f + 400.0f * 0.9f, 20.0f }, false));
    EXPECT_TRUE(host.events.empty());
}

TEST(BufferGraphInteraction, WithoutAGestureNothingIsDragged)
{
    Rig rig;
    rig.play(4);
    qw::test::HostRecord host(rig.processor);
    for (auto* graph : { rig.frozen.get(), rig.input.get() })
    {
        // With the gesture cleared, presses on the cooldown and threshold spots, a right drag and
        // a wheel turn must all send nothing.
        graph->gesture = nullptr;
        graph->mouseDown(mouseAt(*graph, { 392.0f, 2.0f }));
        graph->mouseDown(mouseAt(*graph, { 100.0f, 90.0f }, true));
        graph->mouseDrag(mouseAt(*graph, { 200.0f, 50.0f }));
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = 1.0f;
        graph->mouseWheelMove(mouseAt(*graph, { 100.0f, 20.0f }), wheel);
        graph->mouseUp(mouseAt(*graph, { 200.0f, 50.0f }, false));
    }
    EXPECT_TRUE(host.events.empty());
}

}

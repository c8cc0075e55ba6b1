/*
 * Checks the editor description that makeEffectSpec builds from a live processor. It compares
 * every control's fields in build order, derives contextual ranges from a value and its variation,
 * and traces the movement selector onto two parameters, including the order of its gestures. It
 * also checks that the view and spectrum selectors round-trip through the processor and that a
 * live voice proportion is read from a visual source. Subclasses of the processor swap in a
 * controllable visual source, or report another product id and parameter list, to show which parts
 * of the description depend on those overrides.
 */
#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/AloftVisualSource.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using qw::spec::ChoiceSymbol;
using qw::spec::Control;
using qw::spec::Slot;
using qw::spec::Widget;

// The tooltip literals contain UTF-8 byte escapes, so decoding them with fromUTF8 lets non-ASCII
// characters compare as characters with the builder's juce::String rather than as raw bytes.
juce::String utf8(char const* text)
{
    return juce::String::fromUTF8(text);
}

// Linear search that returns the first control with a matching id, or nullptr; callers that
// dereference the result straight away rely on the id being present.
Control const* find(qw::spec::EditorSpec const& spec, char const* id)
{
    for (auto const& control : spec.controls)
        if (control.id == id)
            return &control;
    return nullptr;
}

// One expected row; the fields after tooltip default to an unpaired, linear control with no
// neutral value and no contextual range, so each row spells out only what differs from that.
struct Expected
{
    char const* id;
    char const* label;
    Widget widget;
    Slot slot;
    int order;
    char const* tooltip;
    char const* variationId = "";
    bool logarithmic = false;
    std::optional<double> neutral = std::nullopt;
    bool hasRange = false;
};

// The editor description of this product, control by control, in build order.
std::vector<Expected> expectedControls()
{
    auto const L = Slot::leftColumn;
    auto const R = Slot::rightColumn;
    auto const K = Widget::knob;
    // In these rows a control paired with a different variation id takes two left-column order
    // numbers (Length at 0, then Pitch at 2), while unpaired ones and Position, whose variationId
    // is its own id, take one; right-column orders are numbered separately.
    return {
        { "aloft.grain.length.val", "Length", K, L, 0, "Grain duration. (8.00 ms \xe2\x80\x93 2.00 s)", "aloft.grain.length.var", true, {}, true },
        { "aloft.grain.pitch.val", "Pitch", K, L, 2, "Playback speed of each grain. (-2.00 oct \xe2\x80\x93 2.00 oct)", "aloft.grain.pitch.var", true, 1.0, true },
        { "aloft.grain.reverse", "", K, L, 4, "Probability that a grain plays backwards. (0.0 % \xe2\x80\x93 100.0 %)" },
        { "aloft.grain.position.var", "Position", K, L, 5, "Random displacement of grain centres around the read head. (0 s \xe2\x80\x93 5.00 s)", "aloft.grain.position.var" },
        { "aloft.stereo.offset.val", "Offset", K, L, 6, "Time offset between the left and right channels. (L 30.0 ms \xe2\x80\x93 R 30.0 ms)", "aloft.stereo.offset.var" },
        { "aloft.stereo.width", "Width", K, L, 8, "Random panning spread for each grain. (0.0 % \xe2\x80\x93 100.0 %)" },
        { "aloft.cloud.grains", "", K, L, 9, "Target average number of simultaneous grains before Dropout. (1.00 \xe2\x80\x93 128.00)", "", true },
        { "aloft.cloud.jitter", "", K, L, 10, "Random variation in grain timing. (0.0 % \xe2\x80\x93 100.0 %)" },
        { "aloft.cloud.dropout", "", K, L, 11, "Probability of skipping a scheduled grain. (0.0 % \xe2\x80\x93 100.0 %)" },
        { "aloft.capture.length", "", K, L, 12, "Duration of the captured audio window. (100 ms \xe2\x80\x93 10.0 s)" },
        { "aloft.capture.offset", "Offset", K, L, 13, "Shift the capture window around the freeze point.\nPositive: more future audio.\nNegative: more past audio. (-5.00 s \xe2\x80\x93 5.00 s)", "", false, 0.0 },
        { "aloft.capture.lookahead", "", K, L, 14, "Wait after the freeze trigger to record future audio before playback starts. (0 s \xe2\x80\x93 10.0 s)" },
        { "aloft.filter.frequency.val", "Frequency", K, L, 15, "Centre frequency of each grain's band-pass filter. (20.0 Hz \xe2\x80\x93 20.0 kHz)", "aloft.filter.frequency.var", true, {}, true },
        { "aloft.filter.q.val", "Q", K, L, 17, "Quality factor (Q) of each grain's band-pass filter. Set to 0 to bypass filtering. (0 \xe2\x80\x93 128)", "aloft.filter.q.var", false, {}, true },
        { "aloft.attack.threshold", "", K, L, 19, "Automatically freeze on an input attack above this level. Off disables automatic freezing. (-60.0 dB \xe2\x80\x93 Off)" },
        { "aloft.attack.cooldown", "", K, L, 20, "Minimum time between automatic freezes. Manual Freeze remains available. (0 s \xe2\x80\x93 5.00 s)" },
        { "aloft.transition.crossfade", "", K, L, 21, "Limit how long existing grains continue after re-freezing. Off lets them finish naturally. (1.00 ms \xe2\x80\x93 Off)" },
        { "aloft.transition.fade-in", "", K, L, 22, "Time to build the grain population and fade from live audio into the frozen cloud. (0 s \xe2\x80\x93 6.00 s)" },
        { "aloft.transition.fade-out", "", K, L, 23, "Time to reduce the grain population to zero and fade back to live audio. (0 s \xe2\x80\x93 6.00 s)" },
        { "aloft.movement.mode", "", Widget::segmented, L, 24, "Movement mode for the read pointer." },
        { "aloft.movement.start", "", K, L, 25, "Read pointer position at each freeze, relative to the freeze point." },
        { "aloft.movement.target", "", K, L, 26, "Destination of the read pointer, relative to the freeze point." },
        { "aloft.movement.centre", "", K, L, 27, "LFO centre position relative to the freeze point." },
        { "aloft.movement.decay", "", K, L, 28, "Time to halve the read pointer's remaining distance to Target. Infinity holds its position." },
        { "aloft.movement.shape", "", Widget::segmented, L, 29, "" },
        { "aloft.movement.width", "", K, L, 30, "LFO amplitude on either side of Centre." },
        { "aloft.movement.period", "", K, L, 31, "Duration of one LFO cycle." },
        { "aloft.view", "View", Widget::segmentedSwitch, R, 2, "Show the capture buffer as an envelope or a spectrogram." },
        { "aloft.spectrumMode", "Spectrum scale", Widget::cyclingButton, R, 3, "Spectrogram type." },
        { "aloft.freeze", "", Widget::cyclingButton, R, 0, "" },
        { "aloft.release", "", Widget::momentaryButton, R, 1, "" },
    };
}

// Besides header texts, art names and per-control fields, this test expects engageOnly,
// placeholderWhenHidden and vertical to be true on exactly one named control each and false
// everywhere else.
TEST(EffectSpec, DescribesEveryControlInOrder)
{
    qw::strata::AloftProcessor processor;
    auto const spec = qw::core::makeEffectSpec(processor);

    EXPECT_EQ(spec.productName, "Aloft");
    EXPECT_EQ(spec.headers.leftText, "Parameters");
    EXPECT_EQ(spec.headers.centreText, "Aloft");
    EXPECT_EQ(spec.headers.rightText, "Output");
    EXPECT_EQ(spec.brandImage, "");
    EXPECT_EQ(spec.centreImage, "central_qw_aloft_png");
    EXPECT_EQ(spec.centreKind, 1);
    EXPECT_EQ(spec.overlayKind, "");
    EXPECT_EQ(spec.presetBarMode, 0);
    EXPECT_EQ(spec.aboutText, "");
    EXPECT_FALSE(spec.microphoneWorkspace.enabled);

    auto const expected = expectedControls();
    // ASSERT ends the test on a size mismatch, so the indexed loop below cannot read past either
    // vector.
    ASSERT_EQ(spec.controls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        auto const& c = spec.controls[i];
        auto const& e = expected[i];
        // Tags every failure in this iteration with the expected id, so a mismatch points at its
        // control.
        SCOPED_TRACE(e.id);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.label, e.label);
        EXPECT_EQ(c.widget, e.widget);
        EXPECT_EQ(c.slot, e.slot);
        EXPECT_EQ(c.order, e.order);
        EXPECT_EQ(c.tooltip, utf8(e.tooltip));
        EXPECT_EQ(c.variationId, e.variationId);
        EXPECT_EQ(c.logarithmic, e.logarithmic);
        EXPECT_EQ(c.neutralValue, e.neutral);
        // contextualRange is a callable; only its presence is compared here, and its results are
        // traced in the next test.
        EXPECT_EQ(static_cast<bool>(c.contextualRange), e.hasRange);
        EXPECT_EQ(c.engageOnly, c.id == "aloft.freeze");
        EXPECT_EQ(c.placeholderWhenHidden, c.id == "aloft.movement.width");
        EXPECT_EQ(c.vertical, c.id == "aloft.movement.shape");
        EXPECT_EQ(c.pulseTargetId, "");
        EXPECT_EQ(c.detail, "");
        EXPECT_FALSE(c.reversed);
    }

    EXPECT_EQ(find(spec, "aloft.view")->choices, juce::StringArray({ "Envelope", "Spectrogram" }));
    EXPECT_EQ(find(spec, "aloft.spectrumMode")->choices, juce::StringArray({ "lin", "log", "cqt" }));
    EXPECT_EQ(find(spec, "aloft.movement.mode")->choices,
              juce::StringArray({ "Approach", "Sine", "Triangle", "Saw", "Random steps" }));
    EXPECT_EQ(find(spec, "aloft.movement.mode")->symbols,
              std::vector<ChoiceSymbol>({ ChoiceSymbol::approach, ChoiceSymbol::sine, ChoiceSymbol::triangle, ChoiceSymbol::saw, ChoiceSymbol::randomSteps }));
    // Shape carries symbols but no choice texts, while mode carries both, so the two selectors
    // differ in what they display.
    EXPECT_EQ(find(spec, "aloft.movement.shape")->symbols,
              std::vector<ChoiceSymbol>({ ChoiceSymbol::sine, ChoiceSymbol::triangle, ChoiceSymbol::saw, ChoiceSymbol::randomSteps }));
    EXPECT_TRUE(find(spec, "aloft.movement.shape")->choices.isEmpty());
}

TEST(EffectSpec, ContextualRangesSpanValueAndVariation)
{
    qw::strata::AloftProcessor processor;
    auto const spec = qw::core::makeEffectSpec(processor);

    struct Case { char const* id; double value, variation, low, high; };
    Case const cases[] = {
        { "aloft.grain.length.val", 0.1, 1.0, 0.0125, 0.8 },
        { "aloft.grain.pitch.val", 2.0, 0.5, std::sqrt(2.0), 2.0 * std::sqrt(2.0) },
        { "aloft.filter.frequency.val", 1000.0, 1.0, 500.0, 2000.0 },
        { "aloft.filter.q.val", 4.0, 2.0, 1.0, 16.0 },
        { "aloft.grain.length.val", 100.0, 0.0, 100.0, 100.0 },
    };
    for (auto const& c : cases)
    {
        auto const range = find(spec, c.id)->contextualRange(c.value, c.variation);
        EXPECT_NEAR(range.getStart(), c.low, 1e-9) << c.id;
        EXPECT_NEAR(range.getEnd(), c.high, 1e-9) << c.id;
    }
    // A negative value would give an end below the start: the range is empty there.
    auto const inverted = find(spec, "aloft.grain.pitch.val")->contextualRange(-2.0, 1.0);
    // Pitch -2 with variation 1 gives a start of -2/2 = -1 and an end of -2*2 = -4; the expected
    // start stays at -1 with nothing beyond it.
    EXPECT_EQ(inverted.getStart(), -1.0);
    EXPECT_TRUE(inverted.isEmpty());
}

// Records the order of gestures and value changes on the movement parameters.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Each entry is "name begin", "name end" or "name = value" with three decimals, kept in
    // arrival order so the gesture sequence can be compared directly.
    std::vector<juce::String> events;
    // Has to be set before any callback arrives, because name() reads it to tell mode from shape;
    // any other parameter index is logged as shape.
    juce::AudioProcessorParameter* mode = nullptr;

    void parameterValueChanged(int index, float value) override
    {
        events.push_back(name(index) + " = " + juce::String(value, 3));
    }
    void parameterGestureChanged(int index, bool starting) override
    {
        events.push_back(name(index) + (starting ? " begin" : " end"));
    }
    juce::String name(int index) const { return index == mode->getParameterIndex() ? "mode" : "shape"; }
};

// Selector index 0 is Approach and 1 to 4 are LFO shapes, read back as shape plus one while mode
// is the LFO, so a shape value of 2 reads as 3. An LFO entry writes shape and then mode, each as
// its own begin, change and end gesture. Approach writes mode only, and an index outside 0 to 4
// writes nothing.
TEST(EffectSpec, MovementSelectorSetsShapeThenModeInSeparateGestures)
{
    qw::strata::AloftProcessor processor;
    auto const spec = qw::core::makeEffectSpec(processor);
    auto const& selector = *find(spec, "aloft.movement.mode");
    auto* mode = processor.parameterState.getParameter("aloft.movement.mode");
    auto* shape = processor.parameterState.getParameter("aloft.movement.shape");

    GestureLog log;
    log.mode = mode;
    // Both parameters report to one log, so the relative order of shape and mode events is
    // recorded.
    mode->addListener(&log);
    shape->addListener(&log);

    EXPECT_EQ(selector.getter(), 0);
    shape->setValueNotifyingHost(shape->convertTo0to1(2.0f));
    EXPECT_EQ(selector.getter(), 0) << "Approach whatever the shape";
    // Drops the events from the direct shape change, so only the setter's writes are compared
    // next.
    log.events.clear();

    selector.setter(4);
    EXPECT_EQ(log.events, std::vector<juce::String>({ "shape begin", "shape = 1.000", "shape end",
                                                      "mode begin", "mode = 1.000", "mode end" }));
    EXPECT_EQ(selector.getter(), 4);

    shape->setValueNotifyingHost(shape->convertTo0to1(2.0f));
    EXPECT_EQ(selector.getter(), 3) << "LFO with Saw";

    log.events.clear();
    selector.setter(0);
    EXPECT_EQ(log.events, std::vector<juce::String>({ "mode begin", "mode = 0.000", "mode end" }));
    EXPECT_EQ(selector.getter(), 0);

    log.events.clear();
    selector.setter(5);
    selector.setter(-1);
    EXPECT_TRUE(log.events.empty());

    // Detaches the log before it goes out of scope, so the parameters keep no pointer to it.
    mode->removeListener(&log);
    shape->removeListener(&log);
}

// The setters forward the index to the processor's current view and spectrum mode, and the getters
// read the same processor values back.
TEST(EffectSpec, ViewAndSpectrumControlsDriveTheProcessor)
{
    qw::strata::AloftProcessor processor;
    auto const spec = qw::core::makeEffectSpec(processor);
    auto const& view = *find(spec, "aloft.view");
    auto const& scale = *find(spec, "aloft.spectrumMode");

    view.setter(1);
    EXPECT_EQ(processor.getCurrentView(), 1);
    EXPECT_EQ(view.getter(), 1);
    scale.setter(2);
    EXPECT_EQ(processor.getSpectrumMode(), 2);
    EXPECT_EQ(scale.getter(), 2);
}

// A visual source whose active voice count the test sets.
class FakeVisualSource : public qw::dsp::AloftVisualSource
{
public:
    void requestVisualSnapshot() const override {}
    // Hands out the test-owned state, so a change to activeVoices is seen by the next
    // liveProportion call without any snapshot request.
    qw::dsp::AloftVisualState const* visualState() const override { return &state; }
    int captureGeneration() const override { return 0; }
    bool readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const&) const override { return false; }
    int readLiveRing(std::array<float, 2000>&) const override { return 0; }
    int readGateRing(std::array<float, 3000>&) const override { return 0; }
    float playbackHeadPosition() const override { return -1.0f; }
    // 128 matches the voice count at which the proportion in the test below reaches 1.
    int voicePoolSize() const override { return 128; }
    float attackThresholdGain() const override { return 1.0f; }
    void setReadPosition(float) const override {}

    qw::dsp::AloftVisualState state;
};

// Overrides getAloftVisualSource, so the callable stored by the builder reads the fake source
// instead of the real one.
class ProcessorWithFakeSource : public qw::strata::AloftProcessor
{
public:
    qw::dsp::AloftVisualSource const* getAloftVisualSource() const override { return &source; }
    FakeVisualSource source;
};

// The cases fit log(voices) / log(128) clamped to 0..1. 16 voices give 4/7, 2 give log 2 / log
// 128, and 1 gives 0. 0 voices give 0 instead of the logarithm of zero, and 500 clamps to 1.
TEST(EffectSpec, GrainsLiveProportionFollowsTheActiveVoicesOnALogScale)
{
    ProcessorWithFakeSource processor;
    auto const spec = qw::core::makeEffectSpec(processor);
    auto const& grains = *find(spec, "aloft.cloud.grains");
    ASSERT_TRUE(grains.liveProportion);

    struct Case { int voices; float proportion; };
    Case const cases[] = {
        { 0, 0.0f }, { 1, 0.0f }, { 2, std::log(2.0f) / std::log(128.0f) }, { 16, 4.0f / 7.0f }, { 128, 1.0f }, { 500, 1.0f },
    };
    for (auto const& c : cases)
    {
        processor.source.state.activeVoices = c.voices;
        EXPECT_FLOAT_EQ(grains.liveProportion(), c.proportion) << c.voices;
    }

    // Only the grains control is expected to carry a liveProportion callable.
    for (auto const& control : spec.controls)
        EXPECT_EQ(static_cast<bool>(control.liveProportion), control.id == "aloft.cloud.grains") << control.id;
}

}

namespace {

// The same parameters presented as another product of the family would.
class OtherProduct : public qw::strata::AloftProcessor
{
public:
    // Contains an empty id, a repeated id, an unknown id and jitter, which is also auxiliary. The
    // expected rows keep the unknown id as a control but drop the empty entry, the repeat, and
    // jitter from the left column, since jitter appears only on the right.
    juce::StringArray getPrimaryParameterIds() const override
    {
        return { "aloft.grain.reverse", "", "aloft.grain.reverse", "aloft.cloud.jitter", "aloft.grain.length.var",
                 "aloft.grain.length.val", "no.such.parameter" };
    }
    juce::StringArray getAuxiliaryParameterIds() const override { return { "aloft.cloud.jitter" }; }
    // Backed by a member, so the test can clear the choices and see the view control disappear.
    juce::StringArray getViewChoices() const override { return views; }

    juce::StringArray views { "Bands", "Lines" };
};

// Here the product id "halide" yields "qw_halide_png" and "central_qw_halide_png", and "other"
// yields no art and centreKind 0. Outside Aloft nothing is paired: the variation parameter becomes
// its own control labelled Variation, and the view tooltip lists the choices joined by " / ".
TEST(EffectSpec, OtherProductsGetTheirArtAndNoAloftSpecifics)
{
    OtherProduct processor;
    processor.info.productId = "halide";
    auto spec = qw::core::makeEffectSpec(processor);
    EXPECT_EQ(spec.brandImage, "qw_halide_png");
    EXPECT_EQ(spec.centreImage, "central_qw_halide_png");
    EXPECT_EQ(spec.centreKind, 1);

    struct Row { char const* id; char const* label; Slot slot; int order; };
    Row const rows[] = {
        { "aloft.grain.reverse", "", Slot::leftColumn, 0 },
        { "aloft.grain.length.var", "Variation", Slot::leftColumn, 1 },
        { "aloft.grain.length.val", "Length", Slot::leftColumn, 2 },
        { "no.such.parameter", "", Slot::leftColumn, 3 },
        { "aloft.cloud.jitter", "", Slot::rightColumn, 0 },
        { "aloft.view", "View", Slot::rightColumn, 2 },
        { "aloft.freeze", "", Slot::rightColumn, 1 },
        { "aloft.release", "", Slot::rightColumn, 2 },
    };
    ASSERT_EQ(spec.controls.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(spec.controls[i].id, rows[i].id);
        EXPECT_EQ(spec.controls[i].label, rows[i].label);
        EXPECT_EQ(spec.controls[i].slot, rows[i].slot);
        EXPECT_EQ(spec.controls[i].order, rows[i].order);
        EXPECT_EQ(spec.controls[i].variationId, "") << "no pairing outside Aloft";
    }
    EXPECT_EQ(find(spec, "aloft.view")->tooltip, "Chooses how the live band is drawn: Bands / Lines.");
    EXPECT_EQ(find(spec, "no.such.parameter")->tooltip, "") << "no parameter, no tooltip";
    EXPECT_EQ(find(spec, "aloft.grain.length.var")->tooltip, "DAW automation enabled");

    // The same object is reused with an unknown product id and no view choices, which is expected
    // to drop the art and the view control.
    processor.info.productId = "other";
    processor.views.clear();
    spec = qw::core::makeEffectSpec(processor);
    EXPECT_EQ(spec.brandImage, "");
    EXPECT_EQ(spec.centreImage, "");
    EXPECT_EQ(spec.centreKind, 0);
    EXPECT_EQ(find(spec, "aloft.view"), nullptr);
}

}

/*
 * Checks the processor's control policy as the editor sees it: whether each control is active,
 * visible and effective, its display name, and the value limits that some controls take from the
 * capture settings or from a window that is already playing. Tests set parameters through the
 * fixture's setPlain and through the view and spectrum setters, then compare the processor's
 * answer for each id with an expected table. Queries made once per id are checked to track later
 * changes. The preset side of the policy is checked for save rules, defaults, grouping and
 * availability in each mode.
 */
#include "ProcessorFixture.h"

#include "plugin/processor/AloftControlPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

using qw::strata::AloftControlPolicy;
using qw::strata::CapturedWindow;
using qw::test::AloftFixture;

// Fixture that adds the list of ids to ask about and a range assertion on top of the processor set
// up by AloftFixture.
class ControlPolicy : public AloftFixture
{
protected:
    // Every id the editor asks about: the parameters and the two pseudo ids.
    juce::StringArray allControlIds()
    {
        // The view and the spectrum mode are not parameters, so they are listed by hand before
        // every parameter id is appended.
        juce::StringArray ids { "aloft.view", "aloft.spectrumMode" };
        for (auto* p : processor->getParameters())
            ids.add(dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID());
        return ids;
    }

    // An ASSERT leaves only this helper, so a missing range fails the case and skips its end
    // comparisons while the caller's loop goes on.
    void expectRange(std::optional<juce::Range<double>> const& range, double low, double high, char const* what)
    {
        ASSERT_TRUE(range.has_value()) << what;
        EXPECT_NEAR(range->getStart(), low, 1e-9) << what;
        EXPECT_NEAR(range->getEnd(), high, 1e-9) << what;
    }
};

TEST_F(ControlPolicy, TheEditorFindsBothInterfaces)
{
    // Both interfaces are found by cross-casting from the plain AudioProcessor pointer, and the
    // preset policy must hand back the processor's own parameterState object, compared by address.
    juce::AudioProcessor* base = processor.get();
    EXPECT_NE(dynamic_cast<qw::spec::ControlActivity*>(base), nullptr);
    auto* policy = dynamic_cast<qw::spec::PresetParameterPolicy*>(base);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(&policy->presetParameterState(), &processor->parameterState);
    EXPECT_EQ(processor->controlDisplayName("aloft.grain.length.val"), "");
}

TEST_F(ControlPolicy, ActiveEffectiveAndVisiblePerScenario)
{
    struct Scenario
    {
        char const* name;
        float mode;
        int view;
        float crossfadeMs;
        float q;
        std::set<juce::String> hidden;
        std::set<juce::String> ineffective;
    };
    // Across the rows, Approach hides centre, period and width while LFO hides target and decay,
    // and the shape is hidden in all four. spectrumMode is hidden only on view 0. A 500 ms
    // crossfade makes the crossfade ineffective but 499.9 does not. A Q of exactly 0 makes both
    // filter frequency controls ineffective but 0.01 does not.
    std::vector<Scenario> const scenarios = {
        { "Approach, envelope, crossfade on, filter on", 0, 0, 45, 0.5f,
          { "aloft.spectrumMode", "aloft.movement.centre", "aloft.movement.period", "aloft.movement.width", "aloft.movement.shape" },
          {} },
        { "LFO, spectrogram, crossfade at 500 ms, Q 0", 1, 1, 500, 0,
          { "aloft.movement.target", "aloft.movement.decay", "aloft.movement.shape" },
          { "aloft.transition.crossfade", "aloft.filter.frequency.val", "aloft.filter.frequency.var" } },
        { "LFO, envelope, crossfade just below 500 ms, smallest Q", 1, 0, 499.9f, 0.01f,
          { "aloft.spectrumMode", "aloft.movement.target", "aloft.movement.decay", "aloft.movement.shape" },
          {} },
        { "Approach, spectrogram, crossfade at 500 ms, filter on", 0, 1, 500, 32,
          { "aloft.movement.centre", "aloft.movement.period", "aloft.movement.width", "aloft.movement.shape" },
          { "aloft.transition.crossfade" } },
    };

    auto const ids = allControlIds();
    for (auto const& s : scenarios)
    {
        SCOPED_TRACE(s.name);
        setPlain("aloft.movement.mode", s.mode);
        processor->setView(s.view);
        setPlain("aloft.transition.crossfade", s.crossfadeMs);
        setPlain("aloft.filter.q.val", s.q);
        // The spectrum scale must not matter for its own visibility.
        processor->setSpectrumMode(s.view == 1 ? 0 : 2);

        for (auto const& id : ids)
        {
            // No scenario makes a control inactive; hiding and ineffectiveness are reported apart
            // from activity.
            EXPECT_TRUE(processor->isControlActive(id)) << id;
            EXPECT_EQ(processor->isControlVisible(id), s.hidden.count(id) == 0) << id;
            EXPECT_EQ(processor->isControlEffective(id), s.ineffective.count(id) == 0) << id;
        }
    }
}

// The editor binds a query to each control once and asks it on every tick:
// after any change, each query answers what its id answers then.
TEST_F(ControlPolicy, AQueryMadeOnceAnswersAsItsIdAfterEveryChange)
{
    auto const ids = allControlIds();
    // Every query is made before any change, so passing needs its answers to follow later changes,
    // not the state at the time it was made.
    std::vector<std::unique_ptr<qw::spec::ControlQuery>> queries;
    for (auto const& id : ids)
        queries.push_back(processor->queryFor(id));

    struct Step
    {
        char const* name;
        std::function<void()> change;
    };
    // Steps are cumulative, each starting from the state the previous one left. Preparing sits
    // mid-way, so the queries must keep working across prepareToPlay, and the last step undoes the
    // earlier mode, view, crossfade and Q changes.
    std::vector<Step> const steps = {
        { "as made", [] {} },
        { "LFO", [this] { setPlain("aloft.movement.mode", 1); } },
        { "spectrogram", [this] { processor->setView(1); } },
        { "crossfade off", [this] { setPlain("aloft.transition.crossfade", 500); } },
        { "Q 0", [this] { setPlain("aloft.filter.q.val", 0); } },
        { "short capture, offset forward", [this] { setPlain("aloft.capture.length", 2); setPlain("aloft.capture.offset", 0.75f); } },
        { "centre moved", [this] { setPlain("aloft.movement.centre", 600); } },
        { "prepared", [this] { processor->prepareToPlay(48000.0, 256); } },
        { "Approach, envelope, crossfade and filter on", [this] {
              setPlain("aloft.movement.mode", 0);
              processor->setView(0);
              setPlain("aloft.transition.crossfade", 45);
              setPlain("aloft.filter.q.val", 0.5f);
          } },
    };
    for (auto const& step : steps)
    {
        step.change();
        for (int k = 0; k < ids.size(); ++k)
        {
            auto const& id = ids[k];
            auto const& query = *queries[static_cast<std::size_t>(k)];
            EXPECT_EQ(query.isActive(), processor->isControlActive(id)) << step.name << ": " << id;
            EXPECT_EQ(query.isEffective(), processor->isControlEffective(id)) << step.name << ": " << id;
            EXPECT_EQ(query.isVisible(), processor->isControlVisible(id)) << step.name << ": " << id;
            EXPECT_EQ(query.displayName(), processor->controlDisplayName(id)) << step.name << ": " << id;
            // Limits are compared as optionals, so a query must also report no limits exactly when
            // its id has none.
            EXPECT_EQ(query.valueLimits(), processor->controlValueLimits(id)) << step.name << ": " << id;
        }
    }
}

TEST_F(ControlPolicy, LiveLimitsFollowTheCaptureParameters)
{
    // The crossfade has limits before anything else changes, with a top of 500 ms; its low end is
    // compared exactly rather than with expectRange's tolerance.
    EXPECT_EQ(processor->controlValueLimits("aloft.transition.crossfade"), juce::Range<double>(4.999999888241291, 500.0));

    struct Case
    {
        char const* name;
        float length, offset, centre;
        char const* id;
        double low, high;
    };
    // The numbers fit a window of the capture length centred on the offset. Length 5 keeps
    // positions within ±2500 ms. Offset 4 clamps to 2.5, and the lookahead tops out at 2.5 + 2.5 =
    // 5; length 2 at offset -3 clamps to -1, giving 0 to 0. Positions stop at ±5000 ms, so length
    // 10 at offset -5 gives -5000 to 0. Width is the centre's distance to the nearer edge, 2500 -
    // 2000 = 500, or 0 outside.
    std::vector<Case> const cases = {
        { "offset within half the length", 5, 4, 0, "aloft.capture.offset", -2.5, 2.5 },
        { "lookahead up to the clamped offset", 5, 4, 0, "aloft.capture.lookahead", 0, 5 },
        { "lookahead with the offset past the start", 2, -3, 0, "aloft.capture.lookahead", 0, 0 },
        { "start inside the window to be captured", 5, 0, 0, "aloft.movement.start", -2500, 2500 },
        { "target likewise", 5, 0, 0, "aloft.movement.target", -2500, 2500 },
        { "centre likewise", 5, 0, 0, "aloft.movement.centre", -2500, 2500 },
        { "width around the centre", 5, 0, 2000, "aloft.movement.width", 0, 500 },
        { "positions cut at five seconds", 10, -5, 0, "aloft.movement.start", -5000, 0 },
        { "capture point at the window start", 10, 5, 0, "aloft.movement.target", 0, 5000 },
        { "width with the centre outside the window", 2, 0, -4000, "aloft.movement.width", 0, 0 },
    };
    for (auto const& c : cases)
    {
        setPlain("aloft.capture.length", c.length);
        setPlain("aloft.capture.offset", c.offset);
        setPlain("aloft.movement.centre", c.centre);
        expectRange(processor->controlValueLimits(c.id), c.low, c.high, c.name);
    }

    // These ids get no live limits.
    for (auto const* id : { "aloft.grain.length.val", "aloft.view", "common.output", "aloft.movement.decay" })
        EXPECT_FALSE(processor->controlValueLimits(id).has_value()) << id;

    // Prepared, but nothing captured yet: still the capture parameters.
    processor->prepareToPlay(48000.0, 256);
    setPlain("aloft.capture.length", 5);
    setPlain("aloft.capture.offset", 0);
    expectRange(processor->controlValueLimits("aloft.movement.start"), -2500, 2500, "prepared, nothing captured");
}

TEST_F(ControlPolicy, MovementLimitsFollowACapturedWindow)
{
    setPlain("aloft.capture.length", 5);
    setPlain("aloft.capture.offset", 0);
    // The policy is built straight on the parameter state, so a CapturedWindow can be passed in
    // without running audio.
    AloftControlPolicy const policy(processor->parameterState);

    struct Case
    {
        char const* name;
        CapturedWindow window;
        float centre;
        char const* id;
        double low, high;
    };
    // Two samples at 48 kHz in milliseconds, negated: with the anchor at the window's end, the
    // highest reachable position lies two samples before it, about -0.0417 ms.
    double const end = -1000.0 * (2.0 / 48000.0);
    // A 12 s window anchored at 1 gives -1000 up to the 5000 ms cut, and the width around centre 0
    // is its distance to the low end, 1000. An anchor of 3 in a 2 s window gives a high end near
    // -1000 that stays above -3000. A sample rate of 0 falls back to ±2500 from the parameters,
    // and 0.00001 s, under half a sample at 48 kHz, collapses the range to 0.
    std::vector<Case> const cases = {
        { "twelve seconds anchored at one", { 12, 1, 48000 }, 0, "aloft.movement.start", -1000, 5000 },
        { "width with the centre near the anchor", { 12, 1, 48000 }, 0, "aloft.movement.width", 0, 1000 },
        { "anchor at the very end", { 2, 2, 48000 }, 0, "aloft.movement.target", -2000, end },
        { "width, centre clamped to the high end", { 2, 2, 48000 }, 3000, "aloft.movement.width", 0, 0 },
        { "width, centre clamped to the low end", { 2, 2, 48000 }, -5000, "aloft.movement.width", 0, 0 },
        { "anchor beyond the window never inverts", { 2, 3, 48000 }, 0, "aloft.movement.centre", -3000, 1000.0 * (2.0 - 2.0 / 48000.0 - 3.0) },
        { "not prepared: the capture parameters", { 12, 1, 0 }, 0, "aloft.movement.start", -2500, 2500 },
        { "window too short to play", { 0.00001, 0, 48000 }, 0, "aloft.movement.start", 0, 0 },
    };
    for (auto const& c : cases)
    {
        setPlain("aloft.movement.centre", c.centre);
        expectRange(policy.controlValueLimits(c.id, c.window), c.low, c.high, c.name);
    }
}

TEST_F(ControlPolicy, PresetPolicyAnswers)
{
    struct Storage { char const* id; bool canSave; bool byDefault; };
    // Output, bypass, freeze and release cannot be saved at all, while the movement mode and
    // period can be saved but are not included by default.
    Storage const storage[] = {
        { "common.output", false, false }, { "common.bypass", false, false }, { "aloft.freeze", false, false },
        { "aloft.release", false, false }, { "common.mix", true, true }, { "aloft.grain.length.val", true, true },
        { "aloft.movement.mode", true, false }, { "aloft.movement.period", true, false }, { "aloft.capture.length", true, true },
    };
    for (auto const& s : storage)
    {
        EXPECT_EQ(processor->canSavePresetParameter(s.id), s.canSave) << s.id;
        EXPECT_EQ(processor->defaultPresetParameter(s.id), s.byDefault) << s.id;
    }

    struct Info { char const* id; char const* group; char const* label; bool availableApproach; bool availableLfo; };
    Info const infos[] = {
        { "common.mix", "Outputs", "", true, true },
        { "aloft.stereo.width", "", "", true, true },
        { "aloft.grain.pitch.var", "", "Variation", true, true },
        { "aloft.filter.q.val", "", "Value", true, true },
        { "aloft.movement.mode", "", "Mode", true, true },
        { "aloft.movement.shape", "", "Waveform", false, true },
        { "aloft.movement.target", "", "", true, false },
        { "aloft.movement.decay", "", "", true, false },
        { "aloft.movement.centre", "", "", false, true },
        { "aloft.movement.width", "", "", false, true },
        { "aloft.movement.period", "", "", false, true },
        { "aloft.movement.start", "", "", true, true },
    };
    // Info is checked in both movement modes. Group and label stay the same and only availability
    // switches: target and decay are offered in Approach, and centre, width, period and shape in
    // LFO.
    for (float mode : { 0.0f, 1.0f })
    {
        setPlain("aloft.movement.mode", mode);
        for (auto const& i : infos)
        {
            auto const info = processor->presetParameterInfo(i.id);
            EXPECT_EQ(info.group, i.group) << i.id;
            EXPECT_EQ(info.label, i.label) << i.id;
            EXPECT_EQ(info.available, mode == 1.0f ? i.availableLfo : i.availableApproach) << i.id << " mode " << mode;
        }
    }

    struct Group { juce::StringArray ids; char const* group; };
    // A lone movement position gives Movement and an empty list gives Grain. Adding jitter to a
    // movement position gives Grain, while capture length and mix beside decay still give
    // Movement.
    std::vector<Group> const groups = {
        { { "aloft.movement.mode", "aloft.grain.length.val" }, "Grain" },
        { { "aloft.movement.start" }, "Movement" },
        { { "aloft.capture.length" }, "Grain" },
        { {}, "Grain" },
        { { "aloft.capture.length", "aloft.movement.decay", "common.mix" }, "Movement" },
        { { "aloft.movement.start", "aloft.cloud.jitter" }, "Grain" },
        { { "aloft.attack.threshold", "aloft.freeze", "common.output" }, "Grain" },
    };
    for (auto const& g : groups)
        EXPECT_EQ(processor->presetGroupForParameters(g.ids), g.group) << g.ids.joinIntoString(", ");
}

}

namespace {

// Runs the real engine. 600 blocks of 512 frames at 48 kHz are 6.4 s of audio, more than the 5 s
// capture; freezing and 20 more blocks then make a window play, and the visual state reports that
// window's length and anchor.
TEST_F(ControlPolicy, MovementLimitsFollowTheEnginesCaptureOnceItPlays)
{
    // As a host does: the rate first, then the preparation.
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    setPlain("aloft.capture.length", 5);
    // Offset -2.5 with length 5 puts the whole window before the trigger, which the anchor check
    // below relies on.
    setPlain("aloft.capture.offset", -2.5f);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    int sample = 0;
    // The sample counter runs across blocks, so the sine stays continuous from one block to the
    // next.
    auto const play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i, ++sample)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, 0.25f * std::sin(0.05f * static_cast<float>(sample)));
            processor->processBlock(buffer, midi);
        }
    };
    play(600);
    setPlain("aloft.freeze", 1);
    play(20);

    auto const* state = processor->getAloftVisualSource()->visualState();
    double const window = state->captureSeconds.load();
    double const anchor = state->captureOriginSeconds.load();
    ASSERT_GT(window, 4.9) << "the capture plays";
    ASSERT_GT(anchor, 4.9) << "the window lies before the trigger";

    // New capture settings do not move the limits of the window that plays.
    setPlain("aloft.capture.length", 2);
    setPlain("aloft.capture.offset", 0);
    // The high end is the playing window's end, less two samples, measured from its anchor in ms
    // and held at or above the -5000 cut. The capture offset limits already follow the new length
    // of 2, giving ±1.
    expectRange(processor->controlValueLimits("aloft.movement.start"), -5000.0,
                std::max(-5000.0, 1000.0 * (window - 2.0 / 48000.0 - anchor)), "start within the playing window");
    expectRange(processor->controlValueLimits("aloft.capture.offset"), -1.0, 1.0, "capture limits follow the parameters");
}

}

/*
 * Pins down how Aloft's parameters turn values into display text and typed text back into values.
 * timeText is tested directly at the points where it changes units. The fixture's helpers go
 * through each parameter's own normalisation: text() maps a plain value to 0..1 before getText,
 * and typed() maps getValueForText's result back to the plain range. Every expected figure is
 * therefore in the parameter's plain units. Further tests cover length cutting, inputs that other
 * number readers treat specially, and the exact zero of the logarithmic Q range.
 */
#include "plugin/processor/AloftParameters.h"
#include "plugin/processor/ParameterHelpers.h"

#include "ProcessorFixture.h"

#include <cmath>

namespace {

using qw::test::utf8;

// The unit is chosen after rounding. 0.00099949 s rounds to 999 in microseconds, but 0.00099951 s
// would round to 1000, so it is shown as 1.00 ms instead.
TEST(TimeText, SwitchesUnitsAtTheRoundedThresholds)
{
    struct Case
    {
        double seconds;
        // Whether microsecond text is allowed: 0.0005 s reads 0.500 ms without it and 500 in
        // microseconds with it.
        bool micro;
        char const* expected;
    };
    Case const cases[] = {
        { 0.00099949, true, "999 \xc2\xb5s" },
        { 0.00099951, true, "1.00 ms" },
        { 0.0009996, false, "1.00 ms" },
        { 0.0005, false, "0.500 ms" },
        { 0.0005, true, "500 \xc2\xb5s" },
        { 0.0, true, "0 ms" },
        { 0.9995, false, "1.00 s" },
        { -0.25, false, "-250 ms" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(qw::strata::timeText(c.seconds, c.micro), utf8(c.expected)) << c.seconds;
}

class ParameterText : public qw::test::AloftFixture
{
protected:
    // A maximumLength of 0 is passed straight to getText, so the default asks for the full text.
    juce::String text(juce::String const& id, float value, int maximumLength = 0)
    {
        auto& p = parameter(id);
        return p.getText(p.convertTo0to1(value), maximumLength);
    }

    // getValueForText returns a normalised value, so the plain value is recovered with
    // convertFrom0to1 and clamped to the range, as the out-of-range cases below show.
    float typed(juce::String const& id, juce::String const& input)
    {
        auto& p = parameter(id);
        return p.convertFrom0to1(p.getValueForText(input));
    }
};

// The shown text need not be the plain value with a unit. position.var shows 1000 as 3.00 s and
// 5000/3 as 5.00 s, so its seconds are the plain value times 0.003. pitch.val is a ratio: 2 reads
// 1.00 oct and 0.25 reads -2.00 oct. pitch.var is in octaves: 0.5 reads 6.00 st.
TEST_F(ParameterText, ShowsEachRuleInItsOwnUnits)
{
    struct Case
    {
        char const* id;
        float value;
        char const* expected;
    };
    // Some rule ends get words instead of numbers: decay's 1000 has its own text, crossfade's 500
    // reads "Off", and a threshold of 0 reads "Off".
    Case const cases[] = {
        { "aloft.grain.length.val", 180.0f, "180 ms" },
        { "aloft.grain.length.val", 2000.0f, "2.00 s" },
        { "aloft.grain.position.var", 1000.0f, "3.00 s" },
        { "aloft.grain.position.var", 5000.0f / 3.0f, "5.00 s" },
        { "aloft.grain.position.var", 0.0f, "0 s" },
        { "aloft.stereo.offset.var", 0.0f, "0 ms" },
        { "aloft.stereo.offset.var", 0.5f, "500 \xc2\xb5s" },
        { "aloft.transition.fade-in", 45.0f, "45.0 ms" },
        { "aloft.transition.fade-in", 2000.0f, "2.00 s" },
        { "aloft.capture.length", 5.0f, "5.00 s" },
        { "aloft.movement.decay", 1000.0f, "\xe2\x88\x9e" },
        { "aloft.movement.decay", 1.0f, "1.00 s" },
        { "aloft.movement.period", 1000.0f, "1000 s" },
        { "aloft.movement.start", -2500.0f, "-2.50 s" },
        { "aloft.grain.pitch.val", 1.0f, "0 ct" },
        { "aloft.grain.pitch.val", 2.0f, "1.00 oct" },
        { "aloft.grain.pitch.val", 0.25f, "-2.00 oct" },
        { "aloft.grain.pitch.val", 1.0594631f, "1.00 st" },
        { "aloft.grain.pitch.var", 0.5f, "6.00 st" },
        { "aloft.grain.pitch.var", 0.05f, "60.0 ct" },
        { "aloft.filter.frequency.var", 3.0f, "3.00 oct" },
        { "aloft.filter.frequency.val", 625.0f, "625 Hz" },
        { "aloft.filter.frequency.val", 1000.0f, "1.00 kHz" },
        { "aloft.filter.frequency.val", 20000.0f, "20.0 kHz" },
        { "aloft.filter.q.val", 0.0f, "0" },
        { "aloft.filter.q.val", 128.0f, "128" },
        { "aloft.filter.q.var", 0.0f, "1.00 x" },
        { "aloft.filter.q.var", 3.0f, "8.00 x" },
        { "aloft.grain.length.var", 0.0f, "1.00 x" },
        { "aloft.grain.length.var", 1.0f, "8.00 x" },
        { "aloft.stereo.offset.val", 0.0f, "Centre" },
        { "aloft.stereo.offset.val", -5.0f, "L 5.00 ms" },
        { "aloft.stereo.offset.val", 30.0f, "R 30.0 ms" },
        { "aloft.cloud.grains", 4.0f, "4.00" },
        { "aloft.attack.threshold", 0.0f, "Off" },
        { "aloft.attack.threshold", -24.0f, "-24.0" },
        { "aloft.transition.crossfade", 500.0f, "Off" },
        { "aloft.transition.crossfade", 45.0f, "45.0 ms" },
        { "aloft.grain.reverse", 0.5f, "50.0 %" },
        { "common.mix", 0.5f, "50.0 %" },
        { "common.output", 0.0f, "0.00" },
        { "common.output", -6.5f, "-6.50" },
        { "common.output", -24.0f, "-\xe2\x88\x9e" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(text(c.id, c.value), utf8(c.expected)) << c.id << " at " << c.value;
}

// A limit truncates only some rules: mix and grain length lose characters, while frequency, the Q
// multiplier and the grain count keep their full text even under a limit of 3.
TEST_F(ParameterText, CutsOnlyTheRulesThatCut)
{
    EXPECT_EQ(text("common.mix", 0.5f, 3), "50.");
    EXPECT_EQ(text("aloft.grain.length.val", 180.0f, 2), "18");
    EXPECT_EQ(text("aloft.filter.frequency.val", 625.0f, 3), "625 Hz");
    EXPECT_EQ(text("aloft.filter.q.var", 3.0f, 3), "8.00 x");
    EXPECT_EQ(text("aloft.cloud.grains", 4.0f, 3), "4.00");
}

// A bare number is read in each rule's own default unit. On grain length "250" means 250 ms, but
// on fade-in "45" gives 6000, which differs from the 45 that "45 ms" gives. Mix reads "25" as
// percent, giving 0.25.
TEST_F(ParameterText, ReadsTypedTextInEachRulesUnits)
{
    struct Case
    {
        char const* id;
        char const* input;
        float expected;
    };
    // Values outside a range clamp to it: "R 1 s" on stereo offset gives its 30 ms maximum, and
    // "0.5" on the Q multiplier, below 1 x, gives 0. Text without a number reads as 0.
    Case const cases[] = {
        { "aloft.grain.position.var", "3 s", 1000.0f },
        { "aloft.grain.length.val", "250", 250.0f },
        { "aloft.grain.length.val", "1.5 s", 1500.0f },
        { "aloft.grain.length.val", "0.5s", 500.0f },
        { "aloft.stereo.offset.var", "500 us", 0.5f },
        { "aloft.stereo.offset.var", "500 \xc2\xb5s", 0.5f },
        { "aloft.transition.fade-in", "45", 6000.0f },
        { "aloft.transition.fade-in", "45 ms", 45.0f },
        { "aloft.capture.offset", "no number", 0.0f },
        { "aloft.capture.offset", "-1500 ms", -1.5f },
        { "aloft.movement.decay", "inf", 1000.0f },
        { "aloft.movement.decay", "\xe2\x88\x9e", 1000.0f },
        { "aloft.movement.start", "-2 s", -2000.0f },
        { "aloft.grain.pitch.val", "12 st", 2.0f },
        { "aloft.grain.pitch.val", "-1 oct", 0.5f },
        { "aloft.grain.pitch.val", "-1200", 0.5f },
        { "aloft.grain.pitch.var", "600 ct", 0.5f },
        { "aloft.filter.frequency.val", "1.5 kHz", 1500.0f },
        { "aloft.filter.frequency.val", "440", 440.0f },
        { "aloft.filter.q.val", "32", 32.0f },
        { "aloft.filter.q.var", "8 x", 3.0f },
        { "aloft.filter.q.var", "0.5", 0.0f },
        { "aloft.grain.length.var", "8", 1.0f },
        { "aloft.stereo.offset.val", "L 5 ms", -5.0f },
        { "aloft.stereo.offset.val", "  l 500 us", -0.5f },
        { "aloft.stereo.offset.val", "R 12", 12.0f },
        { "aloft.stereo.offset.val", "Centre", 0.0f },
        { "aloft.stereo.offset.val", "R 1 s", 30.0f },
        { "aloft.cloud.grains", "16", 16.0f },
        { "aloft.attack.threshold", "Off", 0.0f },
        { "aloft.attack.threshold", "-24 dB", -24.0f },
        { "aloft.transition.crossfade", "Off", 500.0f },
        { "aloft.transition.crossfade", "natural", 500.0f },
        { "aloft.transition.crossfade", "0.1 s", 100.0f },
        { "aloft.transition.crossfade", "20", 20.0f },
        { "aloft.transition.crossfade", "20000 us", 20.0f },
        { "common.mix", "25", 0.25f },
        { "common.output", "-inf", -24.0f },
        { "common.output", "-\xe2\x88\x9e", -24.0f },
        { "common.output", "-6.5 dB", -6.5f },
    };
    // The tolerance is relative plus a small absolute part, so cases that expect exactly 0 still
    // get some slack.
    for (auto const& c : cases)
        EXPECT_NEAR(typed(c.id, utf8(c.input)), c.expected, std::abs(c.expected) * 1e-5f + 1e-5f)
            << c.id << " <- \"" << c.input << '"';
}

// "nan", "inf" and hex text read as 0 rather than as special values. "1e999" clamps to the range
// limits, for example 128 grains or a pitch ratio of 4 or 0.25. "2,5" stops at the comma and reads
// as 2.
TEST_F(ParameterText, TextsThatOtherReadersTakeAsSpecialReadAsPlainNumbersOrZero)
{
    struct Case
    {
        char const* id;
        char const* input;
        float expected;
    };
    Case const cases[] = {
        { "aloft.attack.threshold", "nan", 0.0f },
        { "aloft.capture.offset", "-nan", 0.0f },
        { "aloft.capture.offset", "inf", 0.0f },
        { "common.mix", "0x40", 0.0f },
        { "aloft.cloud.grains", "1e999", 128.0f },
        { "aloft.grain.pitch.val", "1e999 oct", 4.0f },
        { "aloft.grain.pitch.val", "-1e999 oct", 0.25f },
        { "aloft.capture.offset", "2,5", 2.0f },
    };
    for (auto const& c : cases)
    {
        auto const value = typed(c.id, utf8(c.input));
        // Finiteness is checked separately so that a NaN or infinity is reported as such, not only
        // as a mismatch.
        EXPECT_TRUE(std::isfinite(value)) << c.id << " <- " << c.input;
        EXPECT_FLOAT_EQ(value, c.expected) << c.id << " <- \"" << c.input << '"';
    }
}

// Only normalised 0 gives plain 0. The logarithmic part spans normalised 0.01..1 over plain
// 0.01..128, so the midpoint 0.505 gives the geometric mean, sqrt(0.01 * 128) = 0.01 *
// sqrt(12800). Normalised values between 0 and 0.01 snap up to 0.01.
TEST_F(ParameterText, LogarithmicRangeKeepsAnExactZeroBelowItsFirstStep)
{
    auto& q = parameter("aloft.filter.q.val");
    EXPECT_EQ(q.convertFrom0to1(0.0f), 0.0f);
    EXPECT_EQ(q.convertFrom0to1(0.001f), 0.01f);
    EXPECT_EQ(q.convertFrom0to1(0.01f), 0.01f);
    EXPECT_EQ(q.convertFrom0to1(1.0f), 128.0f);
    EXPECT_NEAR(q.convertFrom0to1(0.505f), 0.01f * std::sqrt(12800.0f), 1e-3f);
    EXPECT_EQ(q.convertTo0to1(0.0f), 0.0f);
    EXPECT_NEAR(q.convertTo0to1(0.01f), 0.01f, 1e-7f);
    EXPECT_EQ(q.convertTo0to1(500.0f), 1.0f);
    auto const& range = q.getNormalisableRange();
    EXPECT_EQ(range.snapToLegalValue(0.0f), 0.0f);
    EXPECT_EQ(range.snapToLegalValue(0.001f), 0.01f);
    EXPECT_EQ(range.snapToLegalValue(200.0f), 128.0f);
    // A mid-range value is left unchanged, so the range has no step quantisation above its first
    // step; only out-of-range values are clamped.
    EXPECT_EQ(range.snapToLegalValue(5.0f), 5.0f);
}

}

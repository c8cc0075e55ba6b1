/*
 * Tests how raw parameter values become a GranularParameters snapshot, through
 * makeGranularParameters on a filled array and through GranularParameterSource reading atomics.
 * The tests cover default substitution, capture-window fractions, Q snapping and unit conversions.
 */
#include "plugin/processor/GranularParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qw::strata;

namespace {

// Builds the raw array from each parameter's declared default, so each test changes only the
// entries it names.
GranularRawValues defaults()
{
    GranularRawValues raw;
    for (int i = 0; i < kGranularParameterCount; ++i)
        raw[static_cast<std::size_t>(i)] = granularParameterInfo[static_cast<std::size_t>(i)].defaultValue;
    return raw;
}

// Indexes the raw array by enum instead of by a cast at every call site.
float& at(GranularRawValues& raw, GranularParameterIndex i)
{
    return raw[static_cast<std::size_t>(i)];
}

}

TEST(GranularParameters, DefaultsGiveTheRestingSnapshot)
{
    auto const p = makeGranularParameters(defaults());
    GranularParameters const rest;
    EXPECT_EQ(p.grainLength, rest.grainLength);
    EXPECT_EQ(p.movementMode, 1);
    EXPECT_EQ(p.filterQ, 0.0f);
    EXPECT_EQ(p.captureAfterFraction, 0.5f);
    EXPECT_EQ(p.lookaheadFraction, 0.0f);
    EXPECT_FLOAT_EQ(p.crossfade, 0.045f);
    EXPECT_FLOAT_EQ(p.fadeIn, 0.045f);
    EXPECT_EQ(p.fadeOut, 2.0f);
    EXPECT_EQ(p.lfoFrequency, 1.0f);
    EXPECT_EQ(p.voiceLimit, 128.0f);
}

// Every raw value is set to NaN or ±infinity in turn, and each derived field must equal its
// default-built value.
TEST(GranularParameters, NonFiniteValuesBecomeDefaults)
{
    float const values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    GranularParameters const rest = makeGranularParameters(defaults());
    for (float bad : values)
    {
        GranularRawValues raw;
        raw.fill(bad);
        auto const p = makeGranularParameters(raw);
        EXPECT_EQ(p.grainLength, rest.grainLength);
        EXPECT_EQ(p.captureLength, rest.captureLength);
        EXPECT_EQ(p.captureAfterFraction, rest.captureAfterFraction);
        EXPECT_EQ(p.decay, rest.decay);
        EXPECT_EQ(p.lfoFrequency, rest.lfoFrequency);
        EXPECT_EQ(p.attackThreshold, rest.attackThreshold);
        EXPECT_EQ(p.fadeIn, rest.fadeIn);
        EXPECT_EQ(p.movementMode, rest.movementMode);
        EXPECT_EQ(p.shape, rest.shape);
    }

    std::atomic<float> nan { std::numeric_limits<float>::quiet_NaN() };
    std::atomic<float> length { 2.0f };
    // Only two values are bound to the source. The rest have no atomic and are expected to read as
    // their defaults.
    GranularParameterSource source;
    source.setValue(GranularParameterIndex::pitchValue, &nan);
    source.setValue(GranularParameterIndex::captureLength, &length);
    auto const p = source.snapshot();
    EXPECT_EQ(p.pitch, 1.0f);
    EXPECT_EQ(p.captureLength, 2.0f);
    EXPECT_EQ(p.grains, 4.0f) << "a missing parameter reads as its default";
}

// The cases fit an after-fraction of (length / 2 + offset) / length clamped to [0, 1]. For length
// 5 and offset 2.5 that is 5 / 5 = 1. Lookahead is then divided by the after part, length × after,
// and capped at 1. For lookahead 2 over 2.5 s that gives 0.8.
TEST(GranularParameters, CaptureWindowFractions)
{
    struct Case
    {
        float length, offset, lookahead;
        float after, look;
    };
    Case const cases[] = {
        { 5.0f, 0.0f, 0.0f, 0.5f, 0.0f },
        { 5.0f, 2.5f, 0.0f, 1.0f, 0.0f },
        { 5.0f, -2.5f, 1.0f, 0.0f, 0.0f },   // no after part: no lookahead either
        { 1.0f, -5.0f, 1.0f, 0.0f, 0.0f },   // negative after-fraction
        { 1.0f, 5.0f, 0.0f, 1.0f, 0.0f },    // capped at 1
        { 5.0f, 0.0f, 2.0f, 0.5f, 0.8f },
        { 0.1f, 0.0f, 10.0f, 0.5f, 1.0f },   // lookahead longer than the after part
    };
    for (auto const& c : cases)
    {
        auto raw = defaults();
        at(raw, GranularParameterIndex::captureLength) = c.length;
        at(raw, GranularParameterIndex::captureOffset) = c.offset;
        at(raw, GranularParameterIndex::captureLookahead) = c.lookahead;
        auto const p = makeGranularParameters(raw);
        EXPECT_FLOAT_EQ(p.captureAfterFraction, c.after) << c.length << " " << c.offset << " " << c.lookahead;
        EXPECT_FLOAT_EQ(p.lookaheadFraction, c.look) << c.length << " " << c.offset << " " << c.lookahead;
    }
}

TEST(GranularParameters, Conversions)
{
    struct Case
    {
        float q, snapped;
    };
    // Zero and negative Q snap to 0, a tiny positive Q rises to 0.01, and large values are capped
    // at 128.
    for (auto const& c : { Case { 0.0f, 0.0f }, Case { -1.0f, 0.0f }, Case { 0.001f, 0.01f }, Case { 0.01f, 0.01f },
                           Case { 3.0f, 3.0f }, Case { 500.0f, 128.0f } })
        EXPECT_EQ(snapFilterQ(c.q), c.snapped) << c.q;

    auto raw = defaults();
    // A movement decay of 1000 is expected to mean no decay at all, giving an infinite decay
    // value.
    at(raw, GranularParameterIndex::movementDecay) = 1000.0f;
    at(raw, GranularParameterIndex::movementMode) = 1.0f;
    at(raw, GranularParameterIndex::movementShape) = 3.0f;
    // A period of 0.1 becomes an LFO frequency of 10, its reciprocal.
    at(raw, GranularParameterIndex::movementPeriod) = 0.1f;
    // The raw crossfade of 500 is expected to come out as 0.5.
    at(raw, GranularParameterIndex::crossfade) = 500.0f;
    auto const p = makeGranularParameters(raw);
    EXPECT_TRUE(std::isinf(p.decay));
    EXPECT_EQ(p.movementMode, 2);
    EXPECT_EQ(p.shape, 3);
    EXPECT_FLOAT_EQ(p.lfoFrequency, 10.0f);
    EXPECT_FLOAT_EQ(p.crossfade, 0.5f);
}

/*
 * Exercises the ring buffer's interpolated reads and its raw copy between buffers. The ramps it
 * uses hold their frame index as the sample value, so each expected result can be read off as a
 * position. Reads are checked for wrap-around in both directions, for channel clamping and for
 * non-finite positions. Copies are checked for a negative or oversized start, for truncation at
 * the destination end, and for zeroing where the source has no data.
 */
#include "plugin/processor/CircularAudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qw::dsp::CircularAudioBuffer;

namespace {

// Resizes the buffer, then writes one frame per index, so channel 0 holds i and channel 1 holds i
// plus channelStep; with the defaults and two channels, frame 3 reads 3 and 103.
void fillRamp(CircularAudioBuffer& b, int channels, int length, float channelStep = 100.0f)
{
    b.setSize(channels, length);
    for (int i = 0; i < length; ++i)
    {
        float frame[2] = { static_cast<float>(i), static_cast<float>(i) + channelStep };
        b.writeFrame(frame, channels);
    }
}

}

TEST(CircularAudioBuffer, ReadLinearWrapsAndNeverLeavesTheStorage)
{
    CircularAudioBuffer b;
    fillRamp(b, 2, 8);
    float const inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        char const* name;
        int channel;
        float position;
        float expected;
    };
    // Positions wrap modulo the length 8: 7.5 blends frame 7 and frame 0 into 3.5, -6 lands on 2
    // and 8005 lands on 5, while channel 5 reads channel 1, whose frame 1 holds 101.
    Case const cases[] = {
        { "integer", 0, 3.0f, 3.0f },
        { "fraction", 0, 2.25f, 2.25f },
        { "last wraps to first", 0, 7.5f, 3.5f },
        { "one length below zero", 0, -6.0f, 2.0f },
        { "one length above", 0, 9.0f, 1.0f },
        { "far above", 0, 8.0f * 1000.0f + 5.0f, 5.0f },
        { "far below", 0, -8.0f * 1000.0f + 5.0f, 5.0f },
        { "tiny negative rounds to the length", 0, -1e-9f, 0.0f },
        { "channel clamped to the last", 5, 1.0f, 101.0f },
        { "negative channel reads the first", -1, 1.0f, 1.0f },
        { "nan reads silence", 0, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { "inf reads silence", 0, inf, 0.0f },
        { "-inf reads silence", 0, -inf, 0.0f },
    };
    for (auto const& c : cases)
        EXPECT_FLOAT_EQ(b.readLinear(c.channel, c.position), c.expected) << c.name;

    // A buffer that was never sized reads silence.
    CircularAudioBuffer empty;
    EXPECT_EQ(empty.readLinear(0, 1.0f), 0.0f);
}

TEST(CircularAudioBuffer, CopyRawFromWrapsTheSourceAndFillsTheDestinationLinearly)
{
    CircularAudioBuffer source;
    fillRamp(source, 1, 10);
    CircularAudioBuffer destination;
    destination.setSize(2, 6);
    ASSERT_TRUE(destination.isClear());

    // Start counts back from the end: frames 8, 9, 0, 1.
    destination.copyRawFrom(1, source, -2, 4);
    EXPECT_FALSE(destination.isClear());
    // Only indices 1 to 4 are written, so 0 and 5 keep the zeros left by setSize.
    float const expected[] = { 0.0f, 8.0f, 9.0f, 0.0f, 1.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(destination.sample(0, i), expected[i]) << i;
        EXPECT_EQ(destination.sample(1, i), 0.0f) << "channel beyond the source is zeroed, " << i;
    }

    // A count past the destination's end is cut, not written out of bounds.
    destination.copyRawFrom(4, source, 25, 100);
    // Start 25 wraps to frame 5 of the 10-frame source, and only the two slots from 4 to the end
    // receive frames 5 and 6.
    EXPECT_EQ(destination.sample(0, 4), 5.0f);
    EXPECT_EQ(destination.sample(0, 5), 6.0f);

    // A clear source zeros the runs it covers.
    CircularAudioBuffer silent;
    silent.setSize(1, 4);
    destination.copyRawFrom(1, silent, 0, 2);
    EXPECT_EQ(destination.sample(0, 1), 0.0f);
    EXPECT_EQ(destination.sample(0, 2), 0.0f);
    EXPECT_EQ(destination.sample(0, 4), 5.0f);

    CircularAudioBuffer none;
    destination.copyRawFrom(0, none, 0, 3);
    EXPECT_EQ(destination.sample(0, 0), 0.0f);
}

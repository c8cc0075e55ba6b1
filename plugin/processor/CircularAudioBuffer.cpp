/*
 * Sizing, clearing and the two out-of-line operations of the ring: a wrapped copy between rings
 * and the wrapping of positions that readLinear cannot handle inline. copyRawFrom fills a captured
 * bank from another ring, writes nothing where a clear source meets a clear destination, and keeps
 * the atomic clear flag in step with what it wrote.
 */
#include "plugin/processor/CircularAudioBuffer.h"

#include <algorithm>
#include <cmath>

namespace qw::dsp {

void CircularAudioBuffer::setSize(int channels, int length)
{
    // Two channels at most, matching the two channelData slots; negative sizes become 0.
    channels = std::clamp(channels, 0, 2);
    length = std::max(0, length);
    // At least one frame and channel are allocated, but frameCount is 0 without channels, so every
    // loop over the ring then does nothing.
    samples.setSize(std::max(1, channels), std::max(1, length), false, false, true);
    channelCount = channels;
    frameCount = channels > 0 ? length : 0;
    for (int c = 0; c < 2; ++c)
        channelData[c] = c < channelCount ? samples.getWritePointer(c) : nullptr;
    clear();
}

void CircularAudioBuffer::clear()
{
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < frameCount; ++i)
            storeRelaxed(channelData[c][i], 0.0f);
    clearFlag.store(true, std::memory_order_relaxed);
}

void CircularAudioBuffer::copyRawFrom(int destinationStart, CircularAudioBuffer const& source, int sourceStart,
                                      int count) noexcept
{
    int const sourceLength = source.frameCount;
    if (sourceLength <= 0 || count <= 0 || frameCount <= 0)
        return;
    // The destination never wraps: with 100 frames, a start of 90 and a count of 30 copy only 10.
    destinationStart = std::clamp(destinationStart, 0, frameCount);
    count = std::min(count, frameCount - destinationStart);

    int const shared = std::min(source.channelCount, channelCount);
    bool const sourceClear = source.isClear();
    bool const destinationClear = isClear();

    // A start of -5 in a 100-frame source begins at 95.
    int from = sourceStart % sourceLength;
    if (from < 0)
        from += sourceLength;
    int to = destinationStart;
    int remaining = count;
    bool wrote = false;
    while (remaining > 0)
    {
        // Each run stops at the source's end: from 95 with 10 frames it copies 5, then 5 more from
        // index 0.
        int const run = std::min(remaining, sourceLength - from);
        for (int c = 0; c < shared; ++c)
        {
            float* out = channelData[c] + to;
            if (sourceClear)
            {
                // A clear source over a clear destination writes nothing at all.
                if (! destinationClear)
                    for (int i = 0; i < run; ++i)
                        storeRelaxed(out[i], 0.0f);
            }
            else
            {
                for (int i = 0; i < run; ++i)
                    storeRelaxed(out[i], source.sample(c, from + i));
                wrote = true;
            }
        }
        for (int c = shared; c < channelCount; ++c)
            for (int i = 0; i < run; ++i)
                storeRelaxed(channelData[c][to + i], 0.0f);
        remaining -= run;
        to += run;
        from = 0;
    }
    // Only copied source data marks the buffer as not clear; zero runs leave the flag as it was.
    if (wrote)
        clearFlag.store(false, std::memory_order_relaxed);
}

float CircularAudioBuffer::wrapPosition(float position, float size) noexcept
{
    // -1 tells readLinear to return silence.
    if (! std::isfinite(position))
        return -1.0f;
    // One add or subtract handles any position within one size of the range.
    if (position < 0.0f)
        position += size;
    else if (position >= size)
        position -= size;
    if (! (position >= 0.0f && position < size))
    {
        // Farther positions wrap by whole sizes: with size 100, 250 first becomes 150, then 150 -
        // 1 × 100 = 50.
        position -= std::floor(position / size) * size;
        // A tiny negative value plus the size can round up to the size itself.
        if (! (position >= 0.0f && position < size))
            position = 0.0f;
    }
    return position;
}

}

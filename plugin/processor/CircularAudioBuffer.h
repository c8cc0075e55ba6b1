#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace qw::dsp {

// A multichannel float ring: the engine's live recording and its captured
// banks. The storage is sized only by setSize (off the audio thread).
//
// A captured bank is filled by the audio thread while the editor may be reading
// it, and a partly copied bank is expected. Every sample access that can race
// (writes by copyRawFrom, reads by readLinear and sample) is a relaxed atomic
// access through std::atomic_ref, which costs nothing on x86 but makes the
// sharing free of data races. For the same reason the buffer keeps its own
// atomic "all zeros" flag instead of the framework buffer's private plain flag.
class CircularAudioBuffer
{
public:
    CircularAudioBuffer() = default;

    // Sizes the storage to channels x length frames (reusing it when it is
    // large enough) and clears it. Allocates: never call on the audio thread.
    void setSize(int channels, int length);
    // Zeros every sample and marks the buffer clear.
    void clear();

    int getNumChannels() const noexcept { return channelCount; }
    int getLength() const noexcept { return frameCount; }
    bool isClear() const noexcept { return clearFlag.load(std::memory_order_relaxed); }

    int getWritePosition() const noexcept { return writePosition; }
    void setWritePosition(int position) noexcept { writePosition = position; }

    // Writes one frame at the write position (channels past the given count get
    // zero) and advances the write position around the ring. Inline: the
    // engine records every sample, and as a call it cost a small cloud 2.7 %.
    void writeFrame(float const* frame, int channels) noexcept
    {
        if (frameCount <= 0)
            return;
        for (int c = 0; c < channelCount; ++c)
            storeRelaxed(channelData[c][writePosition], c < channels ? frame[c] : 0.0f);
        clearFlag.store(false, std::memory_order_relaxed);
        writePosition = writePosition + 1 < frameCount ? writePosition + 1 : 0;
    }

    // Copies count frames from source, whose index wraps around its length
    // (a negative start counts back from the end), to this buffer written
    // linearly from destinationStart. Channels this buffer has beyond the
    // source's are zeroed; a clear source zeros the destination runs.
    void copyRawFrom(int destinationStart, CircularAudioBuffer const& source, int sourceStart, int count) noexcept;

    // Linear interpolation at a fractional position wrapped into the ring; the
    // channel is limited to the last one. Never reads outside the storage: a
    // non-finite position reads as 0, as does an empty buffer.
    float readLinear(int channel, float position) const noexcept
    {
        int const length = frameCount;
        if (length <= 0)
            return 0.0f;
        float const size = static_cast<float>(length);
        if (! (position >= 0.0f && position < size))
        {
            position = wrapPosition(position, size);
            if (position < 0.0f)
                return 0.0f;
        }
        channel = channel < channelCount ? (channel < 0 ? 0 : channel) : channelCount - 1;
        int i = static_cast<int>(position);
        i = i < length ? i : length - 1;
        int const next = i + 1 < length ? i + 1 : 0;
        float const a = sample(channel, i);
        float const b = sample(channel, next);
        return a + (position - static_cast<float>(i)) * (b - a);
    }

    // One sample by index (no wrapping: the caller keeps it in range).
    float sample(int channel, int index) const noexcept
    {
        return std::atomic_ref<float>(const_cast<float&>(channelData[channel][index])).load(std::memory_order_relaxed);
    }

    // Raw channel pointers for code on the only thread that writes the buffer.
    float const* channelPointer(int channel) const noexcept { return channelData[channel]; }

private:
    // A sample write that may race a reader.
    static void storeRelaxed(float& target, float value) noexcept
    {
        std::atomic_ref<float>(target).store(value, std::memory_order_relaxed);
    }

    // Brings a position outside [0, size) into it; -1 for a non-finite one.
    static float wrapPosition(float position, float size) noexcept;

    juce::AudioBuffer<float> samples;
    float* channelData[2] = { nullptr, nullptr };
    int channelCount = 0;
    int frameCount = 0;
    int writePosition = 0;
    std::atomic<bool> clearFlag { true };
};

}

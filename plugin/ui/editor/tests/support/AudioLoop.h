#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace qw::test
{

// A thread that feeds a prepared processor quiet noise in 256-sample stereo
// blocks, as a host's audio thread would, from construction until destruction.
class AudioLoop
{
public:
    AudioLoop(juce::AudioProcessor& processor, int seed);
    ~AudioLoop();

    int blocks() const { return blockCount.load(); }

private:
    std::atomic<bool> running { true };
    std::atomic<int> blockCount { 0 };
    std::thread thread;
};

} // namespace qw::test

#pragma once

#include <atomic>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/host/Render.h"

namespace qw::host {

// Plays looped input through a prepared plug-in on a thread of its own, one
// fixed-size block at a time, paced to real time the way an audio device
// would call it: the message thread meanwhile runs the editor. Output is
// discarded. The schedule's sample positions count from the first block.
class LiveAudio
{
public:
    LiveAudio(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float> input, double sampleRate, int blockSize,
              ChangeSchedule schedule);
    ~LiveAudio();

    void start();
    void stop();

    juce::int64 blocksProcessed() const { return blocks.load(); }

private:
    void run();

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> input;
    double rate;
    int blockSize;
    ChangeSchedule schedule;
    std::atomic<bool> running { false };
    std::atomic<juce::int64> blocks { 0 };
    std::thread thread;
};

}

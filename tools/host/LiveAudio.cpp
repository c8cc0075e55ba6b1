/*
 * Runs the plug-in's processBlock on a worker thread until stop() clears the running flag, filling
 * each block from the input buffer as an endless loop. Before each block the change schedule is
 * given the current sample position. Pacing uses absolute deadlines counted from one start time,
 * so time spent processing does not accumulate as drift. The block count is atomic so the message
 * thread can read progress while the worker runs.
 */
#include "tools/host/LiveAudio.h"

#include <chrono>

namespace qw::host {

LiveAudio::LiveAudio(juce::AudioPluginInstance& p, juce::AudioBuffer<float> in, double sampleRate, int size,
                     ChangeSchedule changes)
    : plugin(p)
    , input(std::move(in))
    , rate(sampleRate)
    , blockSize(size)
    , schedule(std::move(changes))
{
}

LiveAudio::~LiveAudio()
{
    // Joining here keeps the worker from outliving the plug-in reference and the buffers it reads.
    stop();
}

void LiveAudio::start()
{
    // exchange makes a second start while running a no-op, so only one worker thread is created.
    if (running.exchange(true))
        return;
    thread = std::thread([this] { run(); });
}

void LiveAudio::stop()
{
    // The flag is read once per block, so stop waits at most for the current block and its sleep
    // before the join returns.
    running.store(false);
    if (thread.joinable())
        thread.join();
}

void LiveAudio::run()
{
    using Clock = std::chrono::steady_clock;
    int const channels = input.getNumChannels();
    int const length = input.getNumSamples();
    juce::AudioBuffer<float> block(channels, blockSize);
    juce::MidiBuffer midi;
    // Length of one block in seconds, e.g. 512 / 48000 is about 10.7 ms.
    auto const period = std::chrono::duration<double>(blockSize / rate);
    auto const begin = Clock::now();
    int readPosition = 0;
    juce::int64 position = 0;
    while (running.load())
    {
        schedule.beforeBlock(position);
        for (int written = 0; written < blockSize;)
        {
            // An empty input has nothing to loop, so the block is silence; this also keeps the
            // modulo below from dividing by zero.
            if (length == 0)
            {
                block.clear();
                break;
            }
            // Copies up to the end of the input, then wraps: with 1000 input samples and
            // readPosition 800, a 512-sample block takes 200, wraps to 0, then takes 312.
            int const n = std::min(blockSize - written, length - readPosition);
            for (int c = 0; c < channels; ++c)
                block.copyFrom(c, written, input, c, readPosition, n);
            written += n;
            readPosition = (readPosition + n) % length;
        }
        midi.clear();
        plugin.processBlock(block, midi);
        position += blockSize;
        auto const done = blocks.fetch_add(1) + 1;
        // Block k is due at begin plus k periods; if processing falls behind, sleep_until returns
        // at once and later blocks catch up.
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(period * double(done)));
    }
}

}

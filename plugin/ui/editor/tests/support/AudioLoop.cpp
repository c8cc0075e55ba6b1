/*
 * Starts a thread at construction that keeps passing fresh noise in [-0.1, 0.1) through
 * processBlock and counting blocks, until the destructor clears the flag.
 */
#include "AudioLoop.h"

namespace qw::test
{

AudioLoop::AudioLoop(juce::AudioProcessor& processor, int seed)
    : thread([this, &processor, seed] {
          juce::AudioBuffer<float> buffer(2, 256);
          juce::MidiBuffer midi;
          juce::Random random(seed);
          while (running.load())
          {
              for (int c = 0; c < 2; ++c)
                  for (int i = 0; i < 256; ++i)
                      buffer.setSample(c, i, random.nextFloat() * 0.2f - 0.1f);
              processor.processBlock(buffer, midi);
              blockCount.fetch_add(1);
          }
      })
{
}

// Joins after clearing the flag, so the processor is never used after the loop is destroyed.
AudioLoop::~AudioLoop()
{
    running.store(false);
    thread.join();
}

} // namespace qw::test

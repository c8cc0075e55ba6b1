// Cost of one host block through the processor's audio path (dry copy, the
// product's effect, mix, gain, limiter, bypass and peaks).
#include "plugin/processor/AloftProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace {

void processBlock(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto const blockSize = static_cast<int>(state.range(0));
    qw::strata::AloftProcessor processor;
    auto* mix = processor.parameterState.getParameter("common.mix");
    mix->setValueNotifyingHost(0.7f);
    processor.prepareToPlay(48000.0, blockSize);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::Random random(1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(c, i, random.nextFloat() * 2.4f - 1.2f);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

}

BENCHMARK(processBlock)->Arg(64)->Arg(512)->Arg(4096);

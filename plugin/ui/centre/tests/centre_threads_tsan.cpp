// The centre reads the engine from the message thread while the audio
// thread captures and plays: every refresh and paint of the three panes,
// bank fills and extensions included, must be free of data races.
#include "plugin/processor/tests/support/EngineRig.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

TEST(CentreThreads, RefreshesAndPaintsRaceWithNothingWhileTheEngineCaptures)
{
    juce::ScopedJuceInitialiser_GUI gui;
    qw::test::EngineRig rig(8000.0, 2, 64);
    rig.parameters.grains = 24.0f;
    rig.parameters.positionVariation = 100.0f;
    rig.parameters.captureLength = 1.0f;

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread audio([&] {
        long clock = 0;
        juce::AudioBuffer<float> block(2, 64);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    block.setSample(c, i, qw::test::noiseAt(c, clock + i));
            long const n = blocks.fetch_add(1);
            if (n % 400 == 100)
                rig.pressFreeze();
            if (n % 400 == 300)
                rig.pressRelease();
            rig.process(block);
            clock += 64;
        }
    });

    qw::ui::AloftCentre centre(rig.engine, nullptr, {}, {});
    centre.setBounds(0, 0, 834, 280);
    juce::Image image(juce::Image::ARGB, 834, 280, true, juce::SoftwareImageType());
    int frozenFills = 0;
    // The audio thread is not paced: a slow refresh (a loaded machine, the
    // sanitizer) may fall between frozen spans for a while, so the loop also
    // goes on until one refresh has seen a capture, within a bound.
    auto const deadline = juce::Time::getMillisecondCounter() + 60000;
    while (blocks.load() < 4000 || (frozenFills == 0 && juce::Time::getMillisecondCounter() < deadline))
    {
        rig.engine.requestVisualSnapshot();
        for (auto& pane : centre.subgraphs)
            pane->refresh();
        frozenFills += centre.frozenGraph->hasCapture ? 1 : 0;
        juce::Graphics g(image);
        centre.paintEntireComponent(g, false);
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(frozenFills, 0) << "the frozen graph showed a capture";
}

// The sibling processors' audio threads write their visual states while the
// editor's timer refreshes and paints the panes: every shared field must be an
// atomic, read without a lock.
#include "support/SiblingFixture.h"
#include "support/SiblingTestProcessor.h"

#include "plugin/ui/sibling/StrataCentre.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Processors write their visual states on a second thread while the test thread refreshes and
// paints the centres built from them.
class SiblingThreads : public qw::test::SiblingFixture
{
protected:
    // Sets up the GUI side of the framework for the components and graphics the centres use while
    // they paint.
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(SiblingThreads, WritersRunWhileCentresRefreshAndPaint)
{
    qw::test::SiblingTestProcessor vellum("vellum"), halide("halide"), lattice("lattice");
    // Set before the writer starts; the writer itself never touches it.
    halide.halide->filtersReady.store(true);
    std::atomic<bool> running { true };
    // Writes random values to every kind of field in all three states, round after round, until
    // running is cleared. Every store is relaxed.
    std::thread writer([&] {
        // A fixed seed repeats the same sequence of values on every run.
        juce::Random random(5);
        std::uint32_t serial = 0;
        double time = 0.0;
        while (running.load())
        {
            auto& v = *vellum.vellum;
            for (int j = 0; j < 96; ++j)
            {
                v.inputSpectrum[(size_t) j].store(random.nextFloat(), std::memory_order_relaxed);
                v.writingSpectrum[(size_t) j].store(random.nextFloat(), std::memory_order_relaxed);
                v.erosionRates[(size_t) j].store(random.nextFloat() * 2.0f, std::memory_order_relaxed);
            }
            // The serial goes up each round, so the vellum pane keeps adding layers while it is
            // painted.
            v.layerSerial.store(++serial, std::memory_order_relaxed);
            v.holding.store(random.nextBool(), std::memory_order_relaxed);
            vellum.inputPeak.store(random.nextFloat(), std::memory_order_relaxed);

            auto& h = *halide.halide;
            for (int k = 0; k < 64; ++k)
                h.shiftKernels[(size_t) (k % 4)][(size_t) k].store(random.nextFloat(), std::memory_order_relaxed);
            h.topFrequency.store(20000.0f, std::memory_order_relaxed);
            h.regionCount.store(random.nextInt(30), std::memory_order_relaxed);
            for (auto& row : h.regions)
                row[(size_t) random.nextInt(24)].store(random.nextFloat(), std::memory_order_relaxed);
            h.sourceSpectrum[(size_t) random.nextInt(1025)].store(random.nextFloat(), std::memory_order_relaxed);
            // A parameter value and the view are also changed from this thread, not only the
            // visual state.
            halide.parameterState.getRawParameterValue("halide.displacement.motion")->store((float) random.nextInt(3000));
            halide.setView(random.nextInt(3));

            auto& l = *lattice.lattice;
            time += 0.01;
            l.time.store(time, std::memory_order_relaxed);
            for (int n = 0; n < 12; ++n)
            {
                l.level[(size_t) n].store(random.nextFloat(), std::memory_order_relaxed);
                l.delay[(size_t) n].store(random.nextFloat() * 0.2f, std::memory_order_relaxed);
            }
            l.routeAmplitude[(size_t) random.nextInt(144)].store(random.nextFloat(), std::memory_order_relaxed);
            l.routeWeight[(size_t) random.nextInt(144)].store(random.nextFloat(), std::memory_order_relaxed);
        }
    });

    // The test thread calls timerCallback directly and renders after each call, instead of waiting
    // for a real timer, for thirty frames per centre.
    for (auto* processor : { &vellum, &halide, &lattice })
    {
        auto centre = qw::ui::StrataCentre::create(*processor);
        ASSERT_NE(centre, nullptr);
        centre->setSize(834, 280);
        for (int i = 0; i < 30; ++i)
        {
            centre->timerCallback();
            qw::test::render(*centre);
        }
    }
    // running is cleared and the thread joined before the processors it writes to go out of scope.
    running.store(false);
    writer.join();
}

}

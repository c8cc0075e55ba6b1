// The parameter tree records every value it flushes with the processor's undo
// manager; under endless automation that history must stay within the
// manager's limits instead of growing for as long as parameters move.
#include "plugin/processor/AloftProcessor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Exposes the undo manager the base class hands to the parameter tree.
struct InspectedProcessor : qw::strata::AloftProcessor
{
    juce::UndoManager& history() { return undoManager; }
};

struct Automation
{
    std::uint32_t state = 0x9e3779b9u;

    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) * 2.3283064e-10f;
    }

    // Every parameter moves, as under random automation, then the message
    // loop runs long enough for the tree to flush the new values.
    void moveAll(juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(next());
        qw::test::pumpMessages(30);
    }
};

}

TEST(ParameterHistory, StaysWithinTheUndoLimitsWhileEveryParameterKeepsMoving)
{
    InspectedProcessor processor;
    Automation automation;
    auto unitsAfter = [&](int flushes) {
        for (int i = 0; i < flushes; ++i)
            automation.moveAll(processor);
        return processor.history().getNumberOfUnitsTakenUpByStoredCommands();
    };
    int const warmedUp = unitsAfter(40);
    ASSERT_GT(warmedUp, 30000) << "the tree records its flushes beyond the unit limit";

    // The manager keeps at least 30 transactions and drops older ones beyond
    // 30000 units: once past both, the history holds still, where one open
    // transaction would have grown threefold.
    int const twiceAsLong = unitsAfter(40);
    int const threeTimes = unitsAfter(40);
    EXPECT_LT(threeTimes, warmedUp * 3 / 2) << "after 40, 80, 120 flushes: " << warmedUp << ", " << twiceAsLong
                                            << ", " << threeTimes;
}

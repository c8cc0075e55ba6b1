// The copy of the engine's view a graph compares and paints from.
#include "plugin/ui/centre/VisualSnapshot.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using qw::ui::VisualSnapshot;

void setGrain(qw::test::FakeVisualSource& fake, int i, float position, float level)
{
    auto const k = static_cast<std::size_t>(i);
    fake.state.grainPosition[k].store(position);
    fake.state.grainSpan[k].store(0.01f * static_cast<float>(i + 1));
    fake.state.grainLevel[k].store(level);
    fake.state.grainPhase[k].store(0.1f * static_cast<float>(i));
    fake.state.grainGainLeft[k].store(1.0f);
    fake.state.grainGainRight[k].store(0.5f);
    fake.state.grainFilterFrequency[k].store(100.0f * static_cast<float>(i + 1));
}

TEST(VisualSnapshot, HoldsTheCountedGrainsAsTheEngineHadThem)
{
    qw::test::FakeVisualSource fake;
    for (int i = 0; i < 5; ++i)
        setGrain(fake, i, 0.1f * static_cast<float>(i + 1), 0.5f);
    fake.state.grainCount.store(2);
    VisualSnapshot before(fake), after(fake);
    before.take(false);

    // The cloud grows and its first grain moves: the new grains come in whole.
    fake.state.grainCount.store(5);
    setGrain(fake, 0, 0.9f, 0.25f);
    after.take(false);
    ASSERT_EQ(after.countedGrains(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto const k = static_cast<std::size_t>(i);
        EXPECT_EQ(after.state.grainPosition[k].load(), fake.state.grainPosition[k].load()) << i;
        EXPECT_EQ(after.state.grainSpan[k].load(), fake.state.grainSpan[k].load()) << i;
        EXPECT_EQ(after.state.grainLevel[k].load(), fake.state.grainLevel[k].load()) << i;
        EXPECT_EQ(after.state.grainFilterFrequency[k].load(), fake.state.grainFilterFrequency[k].load()) << i;
    }
    EXPECT_TRUE(after.grainsDiffer(before));

    // Shrunk to its first two, unchanged since: the same cloud.
    fake.state.grainCount.store(2);
    before.take(false);
    after.take(false);
    EXPECT_FALSE(after.grainsDiffer(before));
    // A change past the counted grains is no change of the cloud.
    setGrain(fake, 3, 0.77f, 0.9f);
    after.take(false);
    EXPECT_FALSE(after.grainsDiffer(before));
    setGrain(fake, 1, 0.33f, 0.9f);
    after.take(false);
    EXPECT_TRUE(after.grainsDiffer(before));
}

float withPayload(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(VisualSnapshot, AGateRingScrolledByEntriesIsFoundWhateverItsBytes)
{
    // A ring of distinct entries, and ones that hold what compares equal in
    // other bytes: -0 for 0, and NaNs of other payloads.
    std::array<float, 3000> ring {};
    for (std::size_t k = 0; k < ring.size(); ++k)
        ring[k] = 0.001f * static_cast<float>(k % 997) + (k % 3 == 2 ? 1.0f : 0.0f);
    ring[30] = 0.0f;
    ring[31] = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        char const* name;
        int scrolledBy;     // entries the ring moved on
        int asked;          // entries asked about
        bool changeOne;     // one entry differs besides
        bool otherBytes;    // -0 for 0 and another NaN in the newer ring
        bool scrolled;
    } const cases[] = {
        { "unchanged", 0, 0, false, false, true },
        { "unchanged, other bytes", 0, 0, false, true, true },
        { "moved on by two", 2, 2, false, false, true },
        { "moved on by two, other bytes", 2, 2, false, true, true },
        { "moved on by two, asked one", 2, 1, false, false, false },
        { "moved on by two, asked none", 2, 0, false, false, false },
        { "one entry changed", 0, 0, true, false, false },
        { "one entry changed, other bytes", 2, 2, true, true, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        qw::test::FakeVisualSource fake;
        fake.gate = ring;
        VisualSnapshot older(fake), newer(fake);
        older.take(true);
        auto const shift = static_cast<std::size_t>(3 * c.scrolledBy);
        std::array<float, 3000> moved {};
        for (std::size_t k = 0; k + shift < moved.size(); ++k)
            moved[k] = ring[k + shift];
        for (std::size_t k = moved.size() - shift; k < moved.size(); ++k)
            moved[k] = 0.5f;
        if (c.otherBytes)
        {
            moved[30 - shift] = -0.0f;
            moved[31 - shift] = withPayload(0x7fc00123u);
        }
        if (c.changeOne)
            moved[600] += 0.25f;
        fake.gate = moved;
        newer.take(true);
        EXPECT_EQ(newer.gateScrolledFrom(older, c.asked), c.scrolled);
    }
}

}

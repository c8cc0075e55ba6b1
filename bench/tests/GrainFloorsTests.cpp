// The floors are only honest if they do the same work: the vector floors must
// give the scalar floors' sums, sample by sample, up to the rounding of a
// different summation order.
#include "bench/GrainFloors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GrainFloors, VectorAndScalarFloorsComputeTheSameSums)
{
    if (! qw::bench::processorHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (bool filtered : { false, true })
        for (int voices : { 8, 128 })
        {
            qw::bench::FloorVoices scalar(voices), vector(voices);
            qw::bench::FloorSums a {}, b {};
            double energy = 0.0;
            // 80 blocks: every grain of the 8640-sample grains ends and starts again.
            for (int block = 0; block < 80; ++block)
            {
                qw::bench::scalarFloorBlock(scalar, filtered, a);
                qw::bench::vectorFloorBlock(vector, filtered, b);
                for (int i = 0; i < qw::bench::FloorVoices::kBlock; ++i)
                {
                    // Rounding of a sum of up to 128 terms of about 0.5.
                    float const tolerance = 1e-4f * static_cast<float>(voices);
                    ASSERT_NEAR(a.wet0[i], b.wet0[i], tolerance) << filtered << " " << voices << " " << block;
                    ASSERT_NEAR(a.wet1[i], b.wet1[i], tolerance) << filtered << " " << voices << " " << block;
                    ASSERT_NEAR(a.raw[i], b.raw[i], tolerance) << filtered << " " << voices << " " << block;
                    ASSERT_NEAR(a.filtered[i], b.filtered[i], tolerance) << filtered << " " << voices << " " << block;
                    energy += std::abs(a.wet0[i]) + a.raw[i] + a.filtered[i];
                }
            }
            EXPECT_GT(energy, 1.0) << filtered << " " << voices;
            for (int v = 0; v < voices; ++v)
            {
                auto const k = static_cast<std::size_t>(v);
                EXPECT_EQ(scalar.age[k], vector.age[k]);
                EXPECT_EQ(scalar.position[k], vector.position[k]);
            }
        }
}

}

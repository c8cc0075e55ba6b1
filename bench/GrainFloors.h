#pragma once

// Floors for the grain engine: the least work a cloud of grains needs, so
// that the engine's cost can be read as a ratio to the limit of its work.
// They are the yardstick the engine's speed goals were set against and are
// kept as they are: the voice kernels have since learned faster forms of the
// same work (pair loads, the band-pass in three multiplications, the filter
// in a pass of its own) that these floors do not use (see DEVELOPING.md).
//
// Per sample and voice every floor does one linearly interpolated read of
// each channel (the right channel at its own, offset position), the grain
// window (the engine's polynomial), the two pan gains and the step of the read
// position and age; a grain that ends starts again at its first position. The
// filtered floors add what a filtered grain must do as well: a transposed
// direct form II biquad per voice and channel in double precision, and the sums
// of the raw and of the filtered energy.
//
// The scalar floor is plain C++ (what the compiler makes of it without AVX2);
// the vector floor uses the instruction set of the engine's AVX2 kernel (AVX2
// without FMA, eight voices a group, gathered bank reads) in block-major form:
// a group of voices runs through the whole block with its state in registers
// and adds its per-lane partial sums into block buffers, which are summed
// across lanes once per sample at the end.
#include <cstdint>
#include <vector>

namespace qw::bench {

struct FloorVoices
{
    static constexpr int kBlock = 128;

    explicit FloorVoices(int voiceCount);

    int count;   // a multiple of 8
    std::vector<float> bank[2];
    std::vector<float> start, position, offset, rate, gainLeft, gainRight, inverseLength;
    std::vector<std::int32_t> age, length;
    std::vector<double> b0, b1, b2, a1, a2;
    std::vector<double> state1[2], state2[2];
};

// Sums of one block, per sample.
struct FloorSums
{
    float wet0[FloorVoices::kBlock];
    float wet1[FloorVoices::kBlock];
    float raw[FloorVoices::kBlock];
    float filtered[FloorVoices::kBlock];
};

// One block of every voice; raw and filtered stay 0 unless filtered is set.
void scalarFloorBlock(FloorVoices& v, bool filtered, FloorSums& sums) noexcept;
// The same work with AVX2; only call it where the processor has AVX2.
void vectorFloorBlock(FloorVoices& v, bool filtered, FloorSums& sums) noexcept;

bool processorHasAvx2() noexcept;

}

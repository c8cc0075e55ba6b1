#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qw::dsp {

// What the Halide processor publishes for its editor: the time-domain kernels
// of each Fourier mode of its shift and stretch fields, the fields themselves,
// the moved regions and both spectra. Every field is a relaxed atomic the audio
// thread writes and the editor reads without a lock.
//
// The kernel vectors are made at their final size in the constructor and never
// resized (atomics cannot move), so a reader may index any kernel below
// kernelCount() for the record's whole life.
struct HalideVisualState
{
    static constexpr int kernelLength = 2048;
    static constexpr int minimumKernels = 32;
    static constexpr int fieldPoints = 256;
    static constexpr int maxRegions = 24;
    static constexpr int bins = 1025;

    using Kernel = std::array<std::atomic<float>, kernelLength>;

    // The rows of the region table, in their published order.
    enum Region
    {
        sourceFrom = 0,
        sourceTo,
        sourcePeak,
        displacedFrom,
        displacedTo,
        displacedPeak,
        level,
        weight,
        regionRows
    };

    explicit HalideVisualState(std::size_t kernels = minimumKernels)
        : shiftKernels(std::max<std::size_t>(kernels, minimumKernels)),
          stretchKernels(std::max<std::size_t>(kernels, minimumKernels))
    {
    }

    std::vector<Kernel> shiftKernels;
    std::vector<Kernel> stretchKernels;
    std::array<std::atomic<float>, fieldPoints> shiftField {};
    std::array<std::atomic<float>, fieldPoints> stretchField {};
    std::atomic<float> topFrequency { 0.0f };
    std::atomic<bool> filtersReady { false };
    std::array<std::array<std::atomic<float>, maxRegions>, regionRows> regions {};
    std::atomic<std::int32_t> regionCount { 0 };
    std::array<std::atomic<float>, bins> sourceSpectrum {};
    std::array<std::atomic<float>, bins> displacedSpectrum {};
};

}

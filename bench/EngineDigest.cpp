// Prints a digest of the engine's output for every benchmark scene, at two
// block sizes, with each kernel the processor has. A change meant to leave
// the sound alone must leave these lines alone: record them before, compare
// after. The kernels must agree with each other; the exit status says whether
// they do. (A check of one machine's build: the C library may pick other code
// for its maths functions on another processor.)
#include "bench/EngineScenes.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

using Kernel = qw::strata::GranularEngine::Kernel;

std::uint64_t digestOf(qw::bench::Scene scene, int blockSize, Kernel kernel, int seconds)
{
    qw::bench::EngineScene rig(scene, blockSize, kernel);
    std::uint64_t h = 1469598103934665603ull;
    for (int b = 0; b < seconds * qw::bench::kSecond / blockSize; ++b)
    {
        rig.processBlock();
        for (int c = 0; c < 2; ++c)
        {
            float const* out = rig.block.getReadPointer(c);
            for (int i = 0; i < blockSize; ++i)
            {
                h ^= std::bit_cast<std::uint32_t>(out[i]);
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

}

int main()
{
    bool const avx2 = qw::strata::GranularEngine().useKernel(Kernel::avx2);
    bool agree = true;
    for (auto scene : qw::bench::kScenes)
        for (int blockSize : { 128, 37 })
        {
            std::uint64_t const base = digestOf(scene, blockSize, Kernel::baseline, 4);
            std::printf("%-40s %4d %016llx\n", qw::bench::sceneName(scene), blockSize,
                        static_cast<unsigned long long>(base));
            if (avx2 && digestOf(scene, blockSize, Kernel::avx2, 4) != base)
            {
                std::printf("  the AVX2 kernel differs\n");
                agree = false;
            }
        }
    return agree ? 0 : 1;
}

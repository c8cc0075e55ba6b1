// Prints the digest of the engine's output for every pinned scene, at two
// block sizes, in the form of the record the digest test compares with
// (bench/tests/EngineDigests.txt): a deliberate change of sound writes the
// record anew with this tool. The kernels must agree with each other; the
// exit status says whether they do. (A record of one machine's build: the C
// library may pick other code for its maths functions on another processor.)
#include "bench/EngineScenes.h"

#include <cstdio>

int main()
{
    using Kernel = qw::strata::GranularEngine::Kernel;
    bool const avx2 = qw::strata::GranularEngine().useKernel(Kernel::avx2);
    bool agree = true;
    for (auto scene : qw::bench::kDigestScenes)
        for (int blockSize : qw::bench::kDigestBlockSizes)
        {
            std::uint64_t const base = qw::bench::sceneDigest(scene, blockSize, Kernel::baseline, qw::bench::kDigestSeconds);
            std::printf("%s %d %016llx\n", qw::bench::sceneName(scene), blockSize, static_cast<unsigned long long>(base));
            if (avx2 && qw::bench::sceneDigest(scene, blockSize, Kernel::avx2, qw::bench::kDigestSeconds) != base)
            {
                std::fprintf(stderr, "%s %d: the AVX2 kernel differs\n", qw::bench::sceneName(scene), blockSize);
                agree = false;
            }
        }
    return agree ? 0 : 1;
}

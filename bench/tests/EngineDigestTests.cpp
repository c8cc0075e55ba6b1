// The engine's output pinned as a whole: the digest of every pinned scene at
// both block sizes, with each kernel the processor has, against the record
// kept beside this test. A change meant to leave the sound alone leaves it
// green; a deliberate change of sound writes the record anew (engine_digest
// prints it) in the same commit.
#include "bench/EngineScenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using Kernel = qw::strata::GranularEngine::Kernel;

std::map<std::string, std::string> recordedDigests()
{
    std::map<std::string, std::string> record;
    std::ifstream in(QW_ENGINE_DIGESTS);
    std::string scene, digest;
    int blockSize = 0;
    while (in >> scene >> blockSize >> digest)
        record[scene + " " + std::to_string(blockSize)] = digest;
    return record;
}

std::string hex(std::uint64_t x)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
    return text;
}

TEST(EngineDigest, EveryScenePlaysAsRecordedWithEitherKernel)
{
    auto const record = recordedDigests();
    ASSERT_FALSE(record.empty()) << "no record at " << QW_ENGINE_DIGESTS;
    bool const avx2 = qw::strata::GranularEngine().useKernel(Kernel::avx2);
    for (auto scene : qw::bench::kDigestScenes)
        for (int blockSize : qw::bench::kDigestBlockSizes)
        {
            std::string const key = std::string(qw::bench::sceneName(scene)) + " " + std::to_string(blockSize);
            auto const recorded = record.find(key);
            ASSERT_NE(recorded, record.end()) << key << " is not recorded";
            EXPECT_EQ(hex(qw::bench::sceneDigest(scene, blockSize, Kernel::baseline, qw::bench::kDigestSeconds)),
                      recorded->second)
                << key << ", baseline kernel";
            if (avx2)
            {
                EXPECT_EQ(hex(qw::bench::sceneDigest(scene, blockSize, Kernel::avx2, qw::bench::kDigestSeconds)),
                          recorded->second)
                    << key << ", AVX2 kernel";
            }
        }
}

}

// QW_ENGINE_KERNEL=baseline makes every engine of a test program render with
// the baseline kernel, so that its tests cover it on a processor with AVX2.
#include "plugin/processor/GranularEngine.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// A program asked to run its engines with the baseline kernel that could not
// choose it would pass for a run it did not make: it ends at once instead.
bool const kernelChosen = [] {
    char const* const choice = std::getenv("QW_ENGINE_KERNEL");
    if (choice != nullptr && std::string_view(choice) == "baseline"
        && ! qw::strata::GranularEngine::setDefaultKernel(qw::strata::GranularEngine::Kernel::baseline))
    {
        std::fputs("QW_ENGINE_KERNEL=baseline: the engine refused its baseline kernel\n", stderr);
        std::exit(1);
    }
    return true;
}();

}

// QW_ENGINE_KERNEL=baseline makes every engine of a test program render with
// the baseline kernel, so that its tests cover it on a processor with AVX2.
#include "plugin/processor/GranularEngine.h"

#include <cstdlib>
#include <string_view>

namespace {

bool const kernelChosen = [] {
    char const* const choice = std::getenv("QW_ENGINE_KERNEL");
    if (choice != nullptr && std::string_view(choice) == "baseline")
        qw::strata::GranularEngine::setDefaultKernel(qw::strata::GranularEngine::Kernel::baseline);
    return true;
}();

}

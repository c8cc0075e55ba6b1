// Feeds arbitrary bytes to the user preset file reader and, when a state text
// is found (or the bytes themselves look like one), to the state decoder and
// the checked unwrap; then to the whole parameter-preset load, as the ids and
// targets it would apply to a small fixed set of parameters.
#include "plugin/processor/PresetCatalogue.h"
#include "plugin/processor/StateText.h"
#include "plugin/processor/UserPresetLoad.h"
#include "tests/support/FuzzTarget.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

qw::core::PresetLoadContext const& context()
{
    static qw::core::PresetLoadContext const fixed = [] {
        qw::core::PresetLoadContext c;
        c.stateType = "STRATA_STATE";
        c.defaultIds = { "a", "b" };
        c.parameters.push_back({ "a", 0.5f, juce::NormalisableRange<float>(0.0f, 10.0f) });
        c.parameters.push_back({ "b", 0.0f, juce::NormalisableRange<float>(8.0f, 2000.0f, 0.0f, 0.3f) });
        c.parameters.push_back({ "c", 1.0f, juce::NormalisableRange<float>(-5.0f, 5.0f, 1.0f) });
        return c;
    }();
    return fixed;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    if (auto const attributes = qw::core::readUserPresetAttributes(bytes); attributes && attributes->state)
        if (auto const block = qw::core::decodeStateText(attributes->state->toRawUTF8()))
            (void) qw::core::unwrapStateDocument(*block);
    if (auto const block = qw::core::decodeStateText(bytes))
        (void) qw::core::unwrapStateDocument(*block);

    if (auto const plan = qw::core::planParameterPresetLoad(bytes, context()))
    {
        if (plan->targets.size() != static_cast<std::size_t>(plan->ids.size()))
            std::abort();
        for (auto const& target : plan->targets)
            if (! std::isfinite(target.value) || target.value < 0.0f || target.value > 1.0f
                || context().find(target.id) == nullptr)
                std::abort();
    }
    return 0;
}

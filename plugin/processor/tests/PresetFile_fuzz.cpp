// Feeds arbitrary bytes to the user preset file reader and, when a state text
// is found (or the bytes themselves look like one), to the state decoder.
#include "plugin/processor/PresetCatalogue.h"
#include "plugin/processor/StateText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    if (auto const attributes = qw::core::readUserPresetAttributes(bytes); attributes && attributes->state)
        (void) qw::core::decodeStateText(attributes->state->toRawUTF8());
    (void) qw::core::decodeStateText(bytes);
    return 0;
}

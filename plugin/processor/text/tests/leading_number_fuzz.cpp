// Arbitrary bytes as typed parameter text: the leading-number reader must
// stay inside the text, always give a finite value, and give it repeatably.
#include "plugin/processor/text/NumberReaders.h"
#include "tests/support/FuzzTarget.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const value = qw::core::numbers::leadingNumber(text);
    if (! std::isfinite(value) || value != qw::core::numbers::leadingNumber(text))
        std::abort();
    return 0;
}

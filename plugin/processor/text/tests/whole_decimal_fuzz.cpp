#include "plugin/processor/text/NumberReaders.h"
#include "tests/support/FuzzTarget.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text either reads as one finite number or as none; nothing but digits,
// one point, signs and an exponent mark ever reads as a number.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = qw::core::numbers::wholeDecimal(text);
    if (! value)
        return 0;
    if (! std::isfinite(*value))
        std::abort();
    for (char c : text)
        if (! ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            std::abort();
    return 0;
}

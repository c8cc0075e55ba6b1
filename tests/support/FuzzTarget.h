#pragma once

// The entry point libFuzzer calls with each input; a fuzz target defines it.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

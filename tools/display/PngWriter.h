#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qw::display {

// An 8-bit RGB picture, rows top to bottom, three bytes a pixel.
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    // 0xRRGGBB of one pixel (no bounds check beyond the caller's).
    std::uint32_t at(int x, int y) const;
};

// Writes the picture as a PNG file (8-bit truecolour, no interlace, zlib at
// its default level); false with `error` when the file cannot be written.
bool writePng(std::string const& file, RgbImage const& image, std::string& error);

}

/*
 * Encodes an RgbImage as a minimal PNG of three chunks (IHDR, IDAT, IEND), relying on zlib only
 * for compression and the chunk CRCs. Every row gets filter byte 0, the whole image is compressed
 * into a single IDAT, and the finished bytes are written to the file in one call.
 */
#include "tools/display/PngWriter.h"

#include <cstdio>
#include <memory>

#include <zlib.h>

namespace qw::display {

std::uint32_t RgbImage::at(int x, int y) const
{
    // The byte offset is (y * width + x) * 3: in a 4-pixel-wide image, pixel (1, 2) starts at byte
    // 27.
    auto const* p = pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Writes big-endian, the byte order PNG uses for every integer.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, char const* type, std::vector<std::uint8_t> const& data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    size_t const start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and data but not the length, hence start is taken after the
    // length.
    auto const crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<std::uint32_t>(crc));
}

}

bool writePng(std::string const& file, RgbImage const& image, std::string& error)
{
    // The buffer must hold exactly width * height * 3 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
    {
        error = "an empty or inconsistent picture";
        return false;
    }

    // Each row is preceded by its filter type (0: none).
    size_t const rowBytes = static_cast<size_t>(image.width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
    {
        raw.push_back(0);
        auto const* row = image.pixels.data() + rowBytes * static_cast<size_t>(y);
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // compressBound gives the worst-case size; compress then lowers packedSize to the bytes
    // actually produced.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
    {
        error = "zlib could not compress the picture";
        return false;
    }
    packed.resize(packedSize);

    // The fixed 8-byte PNG signature.
    std::vector<std::uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(image.width));
    put32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), { 8, 2, 0, 0, 0 }); // depth 8, truecolour, deflate, filter 0, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});

    // The unique_ptr closes the file on the failure paths; on success release hands it to fclose,
    // whose result is checked because buffered data is only flushed there.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out.get()) != png.size() ||
        std::fclose(out.release()) != 0)
    {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

}

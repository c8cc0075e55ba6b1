/*
 * Reads and writes RIFF/WAVE files by hand, turning samples into one float vector per channel, and
 * compares decoded signals for tests. readWav loads the whole file, walks the chunks from byte 12,
 * takes the format fields from the "fmt " chunk and decodes the first "data" chunk that follows
 * it. writeWav always emits a 44-byte header with 32-bit float samples interleaved frame by frame.
 * maxDifference and peak work only on decoded WavAudio. Every multi-byte field is little-endian
 * and is built byte by byte, so the host's byte order does not matter.
 */
#include "tests/support/WavFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace qw::test {

namespace {

// The caller must guarantee four readable bytes at p; they are combined least significant first.
std::uint32_t le32(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(unsigned char const* p)
{
    // The bytes are promoted to int before shifting, so p[1] << 8 cannot overflow; the result is
    // cut back to 16 bits.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Appends v least significant byte first: 0x12345678 becomes 78 56 34 12.
void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// Stores the reason only when a place for it was given, and returns nullopt so each error path is
// a single return.
std::optional<WavAudio> failure(std::string* error, std::string const& reason)
{
    if (error != nullptr)
        *error = reason;
    return std::nullopt;
}

}

std::optional<WavAudio> readWav(std::filesystem::path const& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failure(error, "cannot open " + file.string());
    // The whole file is held in memory; the chunk walk below indexes these bytes directly.
    std::vector<unsigned char> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Needs at least the 12-byte RIFF header: "RIFF", a 4-byte size that is not checked, then
    // "WAVE".
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return failure(error, "not a RIFF/WAVE file");

    WavAudio audio;
    int channelCount = 0;
    int blockAlign = 0;
    bool haveFormat = false;
    std::size_t pos = 12;
    // Each chunk starts with an 8-byte header, a 4-character id and a 32-bit body size; the loop
    // ends when fewer than 8 bytes remain.
    while (pos + 8 <= bytes.size())
    {
        auto const* chunk = bytes.data() + pos;
        std::size_t const size = le32(chunk + 4);
        std::size_t const body = pos + 8;
        // Comparing against the bytes left, rather than adding body and size, keeps a huge
        // declared size from overflowing the sum.
        if (size > bytes.size() - body)
            return failure(error, "chunk runs past the end of the file");

        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            // 16 bytes hold the tag, channel count, rate, byte rate, block align and bits per
            // sample, the fields read below.
            if (size < 16)
                return failure(error, "format chunk too short");
            auto const* f = bytes.data() + body;
            audio.formatTag = le16(f);
            channelCount = le16(f + 2);
            audio.sampleRate = le32(f + 4);
            blockAlign = le16(f + 12);
            audio.bitsPerSample = le16(f + 14);
            // For WAVE_FORMAT_EXTENSIBLE the real sample format sits at offset 24 of the chunk
            // body, so the chunk must be at least 40 bytes.
            if (audio.formatTag == 0xFFFE)
            {
                if (size < 40)
                    return failure(error, "extensible format chunk too short");
                audio.formatTag = le16(f + 24);
            }
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            // A data chunk seen before any format chunk fails the read instead of being skipped.
            if (!haveFormat)
                return failure(error, "data before format");
            // Integer division truncates, so a 12-bit format gives 1 and is rejected by the PCM
            // check.
            int const bytesPerSample = audio.bitsPerSample / 8;
            bool const isFloat = audio.formatTag == 3 && (bytesPerSample == 4 || bytesPerSample == 8);
            bool const isPcm = audio.formatTag == 1 && (bytesPerSample == 2 || bytesPerSample == 3 || bytesPerSample == 4);
            // Block align must equal the packed frame size, e.g. 3 bytes times 2 channels = 6 for
            // 24-bit stereo; padded layouts are refused.
            if (channelCount < 1 || (!isFloat && !isPcm) || blockAlign != bytesPerSample * channelCount)
                return failure(error, "unsupported sample format");

            // Trailing bytes that do not fill a whole frame are dropped: a 13-byte body with a
            // block align of 6 yields 2 frames.
            std::size_t const frames = size / static_cast<std::size_t>(blockAlign);
            audio.channels.assign(static_cast<std::size_t>(channelCount), std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channelCount; ++c)
                {
                    // Frame i starts i block-aligns into the body, and channel c sits c samples
                    // into that frame.
                    auto const* s = bytes.data() + body + i * static_cast<std::size_t>(blockAlign)
                                    + static_cast<std::size_t>(c * bytesPerSample);
                    float v = 0.0f;
                    if (isFloat && bytesPerSample == 4)
                    {
                        std::uint32_t raw = le32(s);
                        // memcpy reinterprets the 32 bits as a float without breaking aliasing
                        // rules.
                        std::memcpy(&v, &raw, 4);
                    }
                    else if (isFloat)
                    {
                        // The low word comes first, so the two little-endian halves form one
                        // little-endian 64-bit pattern.
                        std::uint64_t raw = le32(s) | (static_cast<std::uint64_t>(le32(s + 4)) << 32);
                        double d = 0.0;
                        std::memcpy(&d, &raw, 8);
                        v = static_cast<float>(d);
                    }
                    else if (bytesPerSample == 2)
                    {
                        // Dividing the signed value by 32768 maps it into [-1, 1): -32768 gives
                        // -1.0 and 32767 gives about 0.99997.
                        v = static_cast<std::int16_t>(le16(s)) / 32768.0f;
                    }
                    else if (bytesPerSample == 3)
                    {
                        // The three bytes fill the top 24 bits of a 32-bit word so that shifting
                        // right by 8 carries the sign down: bytes 00 00 80 become -8388608, which
                        // scales to -1.0.
                        std::int32_t raw = static_cast<std::int32_t>((static_cast<std::uint32_t>(s[0]) << 8) | (static_cast<std::uint32_t>(s[1]) << 16)
                                                                | (static_cast<std::uint32_t>(s[2]) << 24));
                        v = static_cast<float>((raw >> 8) / 8388608.0);
                    }
                    else
                    {
                        v = static_cast<float>(static_cast<std::int32_t>(le32(s)) / 2147483648.0);
                    }
                    audio.channels[static_cast<std::size_t>(c)][i] = v;
                }
            // Only this first data chunk is decoded; anything after it in the file is ignored.
            return audio;
        }
        // A chunk with an odd body size is followed by one pad byte: a 5-byte body starting at
        // offset 20 puts the next chunk at 26.
        pos = body + size + (size & 1);
    }
    // Also reached when the file ends in a partial chunk header shorter than 8 bytes.
    return failure(error, "no data chunk");
}

void writeWav(std::filesystem::path const& file, WavAudio const& audio)
{
    auto const channels = static_cast<std::uint16_t>(audio.channelCount());
    auto const frames = static_cast<std::uint32_t>(audio.length());
    // Each sample is one 32-bit float, 4 bytes.
    std::uint32_t const dataSize = frames * channels * 4u;

    std::string out = "RIFF";
    // The RIFF size counts everything after this field: "WAVE" (4), the format chunk header and
    // body (8 + 16), the data chunk header (8) and the samples.
    put32(out, 4 + 8 + 16 + 8 + dataSize);
    out += "WAVEfmt ";
    put32(out, 16);
    // Format tag 3 is IEEE float.
    put16(out, 3);
    put16(out, channels);
    put32(out, static_cast<std::uint32_t>(audio.sampleRate));
    // The byte rate is the sample rate times the block align: 48000 Hz stereo gives 384000.
    put32(out, static_cast<std::uint32_t>(audio.sampleRate) * channels * 4u);
    put16(out, static_cast<std::uint16_t>(channels * 4));
    put16(out, 32);
    out += "data";
    put32(out, dataSize);
    // Frames are interleaved, one sample from each channel in order; every channel must hold at
    // least as many samples as the first.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (auto const& channel : audio.channels)
        {
            std::uint32_t raw = 0;
            // The float's bit pattern is copied out and put32 writes it little-endian whatever the
            // host order.
            std::memcpy(&raw, &channel[i], 4);
            put32(out, raw);
        }

    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // One check covers both a failed open and a failed write, since writing to a stream that
    // failed to open does nothing and leaves it failed.
    if (!f)
        throw std::runtime_error("cannot write " + file.string());
}

double maxDifference(WavAudio const& a, WavAudio const& b)
{
    // Infinity for differing shapes makes any tolerance comparison fail.
    if (a.channelCount() != b.channelCount() || a.length() != b.length())
        return std::numeric_limits<double>::infinity();
    double worst = 0.0;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        for (std::size_t i = 0; i < a.length(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(a.channels[c][i]) - b.channels[c][i]));
    return worst;
}

double peak(WavAudio const& audio)
{
    // Zero for audio with no channels or no samples.
    double p = 0.0;
    for (auto const& channel : audio.channels)
        for (float v : channel)
            p = std::max(p, std::abs(static_cast<double>(v)));
    return p;
}

}

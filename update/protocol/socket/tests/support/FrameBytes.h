/*
 * Builds and inspects test frames made of a four-byte big-endian length prefix followed by payload
 * bytes, so tests can write frames with a true or a false length and read back their parts.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qw::test {

// A frame whose prefix announces `announced` bytes, followed by `payload`
// whatever its real length: for frames the encoders would never write.
inline std::vector<std::byte> rawFrame(std::uint32_t announced, std::string const& payload)
{
    // The prefix is written most significant byte first, so announced 0x00000102 gives the bytes
    // 00 00 01 02; the payload follows unchanged whatever its length.
    std::vector<std::byte> out {
        (std::byte) (announced >> 24), (std::byte) (announced >> 16), (std::byte) (announced >> 8), (std::byte) announced
    };
    for (char c : payload)
        out.push_back((std::byte) c);
    return out;
}

inline std::vector<std::byte> frameOf(std::string const& payload)
{
    return rawFrame((std::uint32_t) payload.size(), payload);
}

inline std::string payloadOf(std::vector<std::byte> const& frame)
{
    // Anything shorter than a whole prefix has no payload, so three bytes or fewer give an empty
    // string.
    if (frame.size() < 4)
        return {};
    return std::string(reinterpret_cast<char const*>(frame.data()) + 4, frame.size() - 4);
}

inline std::string prefixHex(std::vector<std::byte> const& frame)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Only the prefix bytes are shown, two lowercase digits each; a frame of a five-byte payload
    // gives "00000005", and a frame shorter than four bytes gives fewer digits.
    for (std::size_t i = 0; i < 4 && i < frame.size(); ++i)
    {
        auto const b = (unsigned) frame[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}

#pragma once

#include <cstddef>
#include <cstdint>

namespace qw::update {

// Why a frame, command or snapshot was refused. 1 to 15 come from decoding,
// 16 and 17 from the per-connection command gate (ProtocolSession).
enum class ProtocolError : std::int32_t
{
    none = 0,
    incomplete = 1,
    tooLong = 2,
    trailingBytes = 3,
    invalidUtf8 = 4,
    nulByte = 5,
    syntax = 6,
    tooDeep = 7,
    duplicateKey = 8,
    missingKey = 9,
    unexpectedKey = 10,
    forbiddenKey = 11,
    wrongType = 12,
    unknownCommand = 13,
    invalidValue = 14,
    duplicateEntry = 15,
    notRegistered = 16,
    alreadyRegistered = 17,
};

// Payload limit of one socket frame; the 4-byte prefix makes a whole frame at
// most 65536 bytes.
inline constexpr std::size_t maxFramePayload = 65532;
inline constexpr std::size_t maxFrameBytes = maxFramePayload + 4;

}

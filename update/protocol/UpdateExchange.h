#pragma once

#include "update/protocol/InstalledProduct.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

enum class ExchangeSessionStatus : std::int32_t
{
    built = 0,
    inputRefused = 1,
    bodyTooLarge = 2, // over 65536 bytes
};

// One built update-check request: the body (UTF-8 JSON, empty unless built)
// and the identifiers it carries, so the answer can be checked against them.
struct UpdateExchangeSession
{
    std::vector<std::byte> body;
    std::string requestNonce;
    std::string installationId;
    ExchangeSessionStatus status = ExchangeSessionStatus::built;
};

enum class ExchangeEnvelopeStatus : std::int32_t
{
    accepted = 0,
    sessionNotBuilt = 1,
    responseTooLarge = 2, // over 131072 bytes
    malformed = 3,
    requestMismatch = 4,  // nonce or installation id differs from the session's
};

// The checked envelope of an update-check response: a copy of the whole
// response when accepted.
struct UpdateExchangeEnvelope
{
    std::vector<std::byte> body;
    ExchangeEnvelopeStatus status = ExchangeEnvelopeStatus::accepted;
};

// Builds the "update-check-request" for 1 to 64 products. Installation id and
// nonce must be tokens, the version a release version text and generatedAt a
// timestamp text (at least 20 characters, ending in 'Z').
[[nodiscard]] UpdateExchangeSession makeUpdateExchangeSession(std::span<InstalledProduct const> products,
                                                std::string installationId,
                                                std::string requestNonce,
                                                std::string generatedAt,
                                                std::string updaterVersion);

// Checks the envelope of the response to the request session describes, before
// the signed batch inside is verified.
[[nodiscard]] UpdateExchangeEnvelope parseUpdateExchangeResponse(std::span<std::byte const> response,
                                                   UpdateExchangeSession const& session);

// "YYYY-MM-DDThh:mm:ssZ" of now in UTC, or empty past the year 9999.
std::string currentUtcTimestamp();

// The timestamp text of a moment, rounded down to the second (towards the
// past, also before 1970); empty when the text would not be exactly 20
// characters long.
std::string utcTimestamp(std::chrono::system_clock::time_point moment);
std::string utcTimestampOfSeconds(std::int64_t secondsSinceEpoch);

// 43 characters of ASCII letters, digits, '_' and '-': the form of
// installation ids and request nonces.
[[nodiscard]] bool isToken(std::string_view text);

// Three runs of decimal digits separated by '.', no run empty and no leading
// zero in a run of more than one digit; no bound on a run's value.
[[nodiscard]] bool isReleaseVersionText(std::string_view text);

}

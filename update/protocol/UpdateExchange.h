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

// One built update-check request: the body (UTF-8 JSON, empty unless status
// is 0) and the identifiers it carries, so the answer can be checked against
// them. status: 0 built, 1 input refused, 2 body over 65536 bytes.
struct UpdateExchangeSession
{
    std::vector<std::byte> body;
    std::string requestNonce;
    std::string installationId;
    std::int32_t status = 0;
};

// The checked envelope of an update-check response: a copy of the whole
// response when status is 0. status: 1 the session was not built, 2 response
// over 131072 bytes, 3 malformed envelope, 4 nonce or installation id differs.
struct UpdateExchangeEnvelope
{
    std::vector<std::byte> body;
    std::int32_t status = 0;
};

// Builds the "update-check-request" for 1 to 64 products. Installation id and
// nonce must be tokens, the version a release version text and generatedAt a
// timestamp text (at least 20 characters, ending in 'Z').
UpdateExchangeSession makeUpdateExchangeSession(std::span<InstalledProduct const> products,
                                                std::string installationId,
                                                std::string requestNonce,
                                                std::string generatedAt,
                                                std::string updaterVersion);

// Checks the envelope of the response to the request session describes, before
// the signed batch inside is verified.
UpdateExchangeEnvelope parseUpdateExchangeResponse(std::span<std::byte const> response,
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
bool isToken(std::string_view text);

// Three runs of decimal digits separated by '.', no run empty and no leading
// zero in a run of more than one digit; no bound on a run's value.
bool isReleaseVersionText(std::string_view text);

}

/*
 * Builds the JSON body of an update-check request and checks the envelope of the response, with
 * small text helpers for tokens, release versions and UTC timestamps. makeUpdateExchangeSession
 * keeps the nonce and installation id in the session it returns. parseUpdateExchangeResponse needs
 * that same session and refuses any answer unless the session was built and the answer echoes both
 * identifiers. The signed batch inside an accepted answer is not verified here; only its outer
 * envelope is.
 */
#include "update/protocol/UpdateExchange.h"

#include "update/protocol/Json.h"
#include "update/protocol/UpdateDocument.h"

#include <algorithm>
#include <cstdio>

namespace qw::update {

namespace {

// The limit applies to the serialized request text, measured after json::multiLine has written it.
constexpr std::size_t maximumBodyBytes = 65536;
// Responses are limited to twice the request size; the signed batch check uses the same 131072.
constexpr std::size_t maximumResponseBytes = 131072;

json::Value productObject(InstalledProduct const& product)
{
    using json::Value;
    // wireName returns a view, so each name is copied into an owned std::string before it becomes
    // a JSON value.
    auto const name = [](std::string_view n) { return Value(std::string(n)); };
    return Value(Value::Object {
        { "productId", Value(product.productId) },
        { "version", Value(product.version) },
        { "platform", name(wireName(product.platform)) },
        { "architecture", name(wireName(product.architecture)) },
        { "format", name(wireName(product.format)) },
        { "installMechanism", name(wireName(product.installMechanism)) },
        { "installScope", name(wireName(product.installScope)) },
    });
}

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// civil_from_days).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    // Worked example for day 0: 719468 gives era 4 and dayOfEra 135080. That gives yearOfEra 369,
    // dayOfYear 306 and mp 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970. The shift makes
    // years start in March, so February's leap day falls at year end.
    days += 719468;
    // For negative days the subtraction turns truncating division into floor division, so dates
    // before 0000-03-01 land in the right era.
    auto const era = (days >= 0 ? days : days - 146096) / 146097;
    auto const dayOfEra = static_cast<unsigned>(days - era * 146097);
    auto const yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    auto const dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    auto const mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}

bool isToken(std::string_view text)
{
    // Only length and alphabet are checked; no decoding takes place.
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

bool isReleaseVersionText(std::string_view text)
{
    std::size_t position = 0;
    for (int run = 0; run < 3; ++run)
    {
        auto const end = run < 2 ? text.find('.', position) : text.size();
        if (end == std::string_view::npos)
            return false;
        auto const digits = text.substr(position, end - position);
        if (digits.empty() || (digits.size() > 1 && digits.front() == '0')
            || ! std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        position = end + 1;
    }
    return true;
}

std::string utcTimestampOfSeconds(std::int64_t seconds)
{
    // Floor division keeps secondOfDay in 0..86399 before 1970. For -1 second, days is -1 and
    // secondOfDay 86399, which gives 1969-12-31T23:59:59Z.
    auto const floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); };
    auto const days = floorDiv(seconds, 86400);
    auto const secondOfDay = seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // Bounds the year so the cast to int below is well defined; years that still print wider than
    // four digits are caught by the length check.
    if (year > 99999 || year < -9999)
        return {};
    char buffer[64];
    auto const n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month,
                                 day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                                 static_cast<int>(secondOfDay % 60));
    // Only a text of exactly 20 characters is kept. For example, year 10000 prints five digits, n
    // is 21, and the result is empty.
    if (n != 20)
        return {};
    return std::string(buffer, 20);
}

std::string utcTimestamp(std::chrono::system_clock::time_point moment)
{
    // floor, not truncation, so a moment before the epoch rounds towards the past.
    auto const seconds = std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count();
    return utcTimestampOfSeconds(static_cast<std::int64_t>(seconds));
}

std::string currentUtcTimestamp()
{
    return utcTimestamp(std::chrono::system_clock::now());
}

UpdateExchangeSession makeUpdateExchangeSession(std::span<InstalledProduct const> products,
                                                std::string installationId,
                                                std::string requestNonce,
                                                std::string generatedAt,
                                                std::string updaterVersion)
{
    // The identifiers are moved in before validation, so even a refused session carries what the
    // caller passed.
    UpdateExchangeSession session;
    session.installationId = std::move(installationId);
    session.requestNonce = std::move(requestNonce);

    // generatedAt is only checked for length and a trailing 'Z', not parsed as a date. On refusal
    // the body stays empty.
    if (products.empty() || products.size() > 64 || ! isToken(session.installationId) || ! isToken(session.requestNonce)
        || ! isReleaseVersionText(updaterVersion) || generatedAt.size() < 20 || generatedAt.back() != 'Z')
    {
        session.status = ExchangeSessionStatus::inputRefused;
        return session;
    }

    using json::Value;
    Value::Array productList;
    productList.reserve(products.size());
    for (auto const& product : products)
        productList.push_back(productObject(product));

    // installationId and requestNonce are copied from the session rather than moved, because the
    // session must keep them to check the answer.
    Value const request(Value::Object {
        { "schema", Value(std::string(document::manifestSchema)) },
        { "type", Value("update-check-request") },
        { "domain", Value("quarrow.works.updates.v1") },
        { "requestNonce", Value(session.requestNonce) },
        { "installationId", Value(session.installationId) },
        { "updaterVersion", Value(std::move(updaterVersion)) },
        { "protocolVersion", Value(1) },
        { "generatedAt", Value(std::move(generatedAt)) },
        { "installedProducts", Value(std::move(productList)) },
    });

    auto const text = json::multiLine(request);
    if (text.size() > maximumBodyBytes)
    {
        session.status = ExchangeSessionStatus::bodyTooLarge;
        return session;
    }
    auto const bytes = document::asBytes(text);
    session.body.assign(bytes.begin(), bytes.end());
    return session;
}

UpdateExchangeEnvelope parseUpdateExchangeResponse(std::span<std::byte const> response,
                                                   UpdateExchangeSession const& session)
{
    // A response over the limit is reported as too large even when the session was not built; the
    // size check takes precedence.
    if (session.status != ExchangeSessionStatus::built)
        return { {}, response.size() > maximumResponseBytes ? ExchangeEnvelopeStatus::responseTooLarge
                                                              : ExchangeEnvelopeStatus::sessionNotBuilt };
    if (response.size() > maximumResponseBytes)
        return { {}, ExchangeEnvelopeStatus::responseTooLarge };

    auto const text = document::asText(response);
    // The order of checks is: UTF-8 without any zero byte, then the whole-text shape check, then
    // the JSON reader. Each failure is reported as malformed.
    if (! document::isWellFormedUtf8WithoutNul(text))
        return { {}, ExchangeEnvelopeStatus::malformed };
    // Envelope depth rule: values may sit inside at most eight containers, and an empty container
    // is accepted at that depth.
    if (! document::checkShape(text, document::DepthRule::valuesUpToEight).passed)
        return { {}, ExchangeEnvelopeStatus::malformed };

    auto const value = json::read(text);
    auto const* envelope = value ? value->object() : nullptr;
    // Exactly these seven members must be present. domain, generatedAt and members are only
    // required to exist; their content is checked with the signed batch.
    if (envelope == nullptr
        || ! document::exact(*envelope, { "domain", "generatedAt", "installationId", "members", "requestNonce",
                                          "schema", "type" }))
        return { {}, ExchangeEnvelopeStatus::malformed };

    auto const nonce = document::string(*envelope, "requestNonce");
    auto const installationId = document::string(*envelope, "installationId");
    if (! nonce || ! installationId)
        return { {}, ExchangeEnvelopeStatus::malformed };
    // A missing or non-string schema or type compares unequal here and is refused as malformed.
    if (document::string(*envelope, "schema") != document::manifestSchema || document::string(*envelope, "type") != "update-batch")
        return { {}, ExchangeEnvelopeStatus::malformed };
    // Only a well-formed envelope reaches this point, so requestMismatch always means a readable
    // answer to some other request.
    if (*nonce != session.requestNonce || *installationId != session.installationId)
        return { {}, ExchangeEnvelopeStatus::requestMismatch };

    // The accepted body is the raw response bytes, not a re-serialized form, so the batch check
    // later sees exactly what arrived.
    return { { response.begin(), response.end() }, ExchangeEnvelopeStatus::accepted };
}

}

/*
 * Encodes and decodes the service's snapshot record. decodeSnapshot runs parseFrame, picks the key
 * set by whether checkRequestId is present, then checks the top-level strings, the check fields
 * and each product row in that order, building the record as it goes. encodeSnapshot writes the
 * fields in a fixed order, frames the text and keeps the frame only when decoding it yields an
 * equal snapshot. The state and outcome tables share one index-to-enumerator mapping through
 * nameOf and valueOf.
 */
#include "update/protocol/socket/UpdaterSnapshot.h"

#include "update/protocol/socket/SocketFrame.h"

#include <array>
#include <set>

namespace qw::update {

namespace {

// Index equals enumerator value, so these tables must follow the order of UpdaterState and
// UpdateOutcome.
constexpr std::array<std::string_view, 8> stateNames {
    "idle", "checking", "available", "downloading", "readyToRestart", "elevationRequired", "current", "retryableError"
};
constexpr std::array<std::string_view, 5> outcomeNames { "none", "accepted", "rejected", "withheld", "transportFailure" };

// The signed range check stops a cast out-of-range enumerator, such as 8 for the state table, from
// indexing past the end; it gets an empty name, which the round trip then refuses.
template <std::size_t N>
std::string_view nameOf(std::array<std::string_view, N> const& names, std::int32_t value)
{
    return value >= 0 && value < (std::int32_t) N ? names[(std::size_t) value] : std::string_view {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(std::array<std::string_view, N> const& names, std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name)
            return (Enum) i;
    return std::nullopt;
}

DecodedSnapshot refusedSnapshot(ProtocolError error)
{
    return DecodedSnapshot { std::nullopt, error };
}

}

std::string_view stateName(UpdaterState value) { return nameOf(stateNames, (std::int32_t) value); }
std::optional<UpdaterState> stateFromName(std::string_view name) { return valueOf<UpdaterState>(stateNames, name); }
std::string_view outcomeName(UpdateOutcome value) { return nameOf(outcomeNames, (std::int32_t) value); }
std::optional<UpdateOutcome> outcome(std::string_view name) { return valueOf<UpdateOutcome>(outcomeNames, name); }

std::vector<std::byte> encodeSnapshot(UpdaterSnapshot const& snapshot)
{
    std::string text = "{\"mode\":" + escaped(modeName(snapshot.mode));
    text += ",\"state\":" + escaped(stateName(snapshot.state));
    text += ",\"message\":" + escaped(snapshot.message);
    text += ",\"products\":[";
    for (std::size_t i = 0; i < snapshot.products.size(); ++i)
    {
        auto const& row = snapshot.products[i];
        if (i > 0)
            text += ',';
        text += "{\"productId\":" + escaped(row.productId);
        text += ",\"installedVersion\":" + escaped(row.installedVersion);
        text += ",\"availableVersion\":" + escaped(row.availableVersion);
        text += '}';
    }
    // The space before the comma is whitespace the reader skips, so it does not change what
    // decodes.
    text += "] ,\"updateOutcome\":" + escaped(outcomeName(snapshot.updateOutcome));
    // Without a check id neither check key is written, so a snapshot with an empty id but
    // checkSucceeded true decodes back with false, the records differ, and no frame is returned.
    if (snapshot.checkRequestId.empty())
    {
        text += '}';
    }
    else
    {
        text += ",\"checkRequestId\":" + escaped(snapshot.checkRequestId);
        text += snapshot.checkSucceeded ? ",\"checkSucceeded\":true}" : ",\"checkSucceeded\":false}";
    }

    auto frame = framed(std::move(text));
    if (frame.empty())
        return {};
    auto const decoded = decodeSnapshot(frame);
    if (! decoded.snapshot || *decoded.snapshot != snapshot)
        return {};
    return frame;
}

DecodedSnapshot decodeSnapshot(std::span<const std::byte> frame)
{
    ProtocolError error = ProtocolError::none;
    auto parsed = parseFrame(frame, error);
    if (! parsed)
        return refusedSnapshot(error);
    auto const* object = std::get_if<Object>(&parsed->data);
    if (object == nullptr)
        return refusedSnapshot(ProtocolError::wrongType);

    // The presence of checkRequestId alone selects the longer key set: checkSucceeded without it
    // is refused by exact, and with it checkSucceeded becomes required.
    bool const answersCheck = field(*object, "checkRequestId") != nullptr;
    ProtocolError const keys = answersCheck
        ? exact(*object, { "mode", "state", "message", "products", "updateOutcome", "checkRequestId", "checkSucceeded" })
        : exact(*object, { "mode", "state", "message", "products", "updateOutcome" });
    if (keys != ProtocolError::none)
        return refusedSnapshot(keys);

    auto const* modeText = asString(field(*object, "mode"));
    auto const* stateText = asString(field(*object, "state"));
    auto const* message = asString(field(*object, "message"));
    auto const* outcomeText = asString(field(*object, "updateOutcome"));
    // Types come before values: a non-string among these four gives wrongType even when another
    // field holds an unknown name.
    if (modeText == nullptr || stateText == nullptr || message == nullptr || outcomeText == nullptr)
        return refusedSnapshot(ProtocolError::wrongType);

    auto const stateValue = stateFromName(*stateText);
    auto const outcomeValue = outcome(*outcomeText);
    auto const modeValue = mode(*modeText);
    // Unknown names and a message failing safeText, such as one over 1024 bytes or one holding '<'
    // or a control byte, all give invalidValue.
    if (! stateValue || ! outcomeValue || ! modeValue || ! safeText(*message, maxSnapshotMessageBytes))
        return refusedSnapshot(ProtocolError::invalidValue);

    // exact has confirmed that products is present, so field is not null here.
    auto const* rows = std::get_if<Array>(&field(*object, "products")->data);
    if (rows == nullptr)
        return refusedSnapshot(ProtocolError::wrongType);
    if (rows->size() > maxSnapshotProducts)
        return refusedSnapshot(ProtocolError::invalidValue);

    UpdaterSnapshot snapshot;
    snapshot.mode = *modeValue;
    snapshot.state = *stateValue;
    snapshot.message = *message;
    snapshot.updateOutcome = *outcomeValue;

    // Check fields are validated before any product row, so a bad check id wins over a bad row. A
    // non-string id or a non-bool checkSucceeded gives invalidValue, not wrongType.
    if (answersCheck)
    {
        auto const* id = asString(field(*object, "checkRequestId"));
        auto const* succeeded = std::get_if<bool>(&field(*object, "checkSucceeded")->data);
        if (id == nullptr || ! safeId(*id) || succeeded == nullptr)
            return refusedSnapshot(ProtocolError::invalidValue);
        snapshot.checkRequestId = *id;
        snapshot.checkSucceeded = *succeeded;
    }

    // The views point into strings owned by parsed, which outlives the loop. A repeated productId
    // is refused as duplicateEntry only after its row passes the other checks; accepted rows keep
    // their text order.
    std::set<std::string_view> ids;
    for (auto const& element : *rows)
    {
        auto const* row = std::get_if<Object>(&element.data);
        if (row == nullptr)
            return refusedSnapshot(ProtocolError::wrongType);
        if (auto e = exact(*row, { "productId", "installedVersion", "availableVersion" }); e != ProtocolError::none)
            return refusedSnapshot(e);
        auto const* productId = asString(field(*row, "productId"));
        auto const* installed = asString(field(*row, "installedVersion"));
        auto const* available = asString(field(*row, "availableVersion"));
        if (productId == nullptr || installed == nullptr || available == nullptr)
            return refusedSnapshot(ProtocolError::wrongType);
        if (! safeId(*productId) || ! safeText(*installed, maxVersionTextBytes) || ! safeText(*available, maxVersionTextBytes))
            return refusedSnapshot(ProtocolError::invalidValue);
        if (! ids.insert(*productId).second)
            return refusedSnapshot(ProtocolError::duplicateEntry);
        snapshot.products.push_back(ProductUpdate { *productId, *installed, *available });
    }

    return DecodedSnapshot { std::move(snapshot), ProtocolError::none };
}

}

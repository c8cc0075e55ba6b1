// Fuzzes the readers of update documents: the JSON reader and canonical
// writer, the shape checks, the update-check response envelope, the signed
// batch check and the package evidence check.
#include "update/protocol/Json.h"
#include "update/protocol/UpdateDocument.h"
#include "update/protocol/UpdateExchange.h"
#include "update/protocol/UpdateManifest.h"

#include "update/protocol/testing/UpdateSigner.h"
#include "tests/support/FuzzTarget.h"

#include <cstdlib>

namespace {

namespace t = qw::update::testing;
using qw::update::json::Value;

// Searches arrays and objects at any depth for a value whose number() accessor returns non-null. A
// single such value anywhere excuses the document from the fixed-point check below.
bool holdsDouble(Value const& value)
{
    if (value.number() != nullptr)
        return true;
    if (auto const* array = value.array())
        for (auto const& item : *array)
            if (holdsDouble(item))
                return true;
    if (auto const* object = value.object())
        for (auto const& member : *object)
            if (holdsDouble(member.second))
                return true;
    return false;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static t::UpdateSigner const signer;
    static qw::update::UpdateKeyRing const ring = *qw::update::parseUpdateKeyRing(signer.keyList());
    // Two installed products, one with version "2.0.0", made once and shared by every input.
    static std::vector<qw::update::InstalledProduct> const installed { t::product("aloft"), t::product("halide", "2.0.0") };

    std::span<std::byte const> const bytes(reinterpret_cast<std::byte const*>(data), size);
    auto const text = qw::update::document::asText(bytes);

    if (auto const value = qw::update::json::read(text))
    {
        // The canonical text of anything the reader accepts is itself
        // readable, and without doubles it is a fixed point.
        auto const canonicalText = qw::update::json::canonical(*value);
        auto const again = qw::update::json::read(canonicalText);
        if (! again)
            std::abort();
        if (! holdsDouble(*value) && qw::update::json::canonical(*again) != canonicalText)
            std::abort();
    }

    // The session is made once, so each input is checked against the same installation id, nonce
    // and updater version.
    static auto const session = qw::update::makeUpdateExchangeSession(
        installed, std::string(t::testInstallationId), std::string(t::testNonce), "2026-12-15T08:00:00Z",
        std::string(t::testUpdaterVersion));
    auto const envelope = qw::update::parseUpdateExchangeResponse(bytes, session);
    // An envelope is accepted exactly when the input is not empty and its body is the whole input.
    // Anything else aborts.
    if ((envelope.status == qw::update::ExchangeEnvelopeStatus::accepted) != (envelope.body.size() == size && size > 0))
        std::abort();

    auto const batch = qw::update::parseVerifiedBatch(bytes, ring, installed, t::testNonce, t::testInstallationId,
                                                      t::testUpdaterVersion);
    // A batch that is not verified must yield no update, and every package a verified batch
    // selects must pass its own evidence check.
    if (batch.status != qw::update::BatchStatus::verified && ! batch.updates.empty())
        std::abort();
    for (auto const& update : batch.updates)
        if (! qw::update::verifySelectedPackageEvidence(update.package, ring))
            std::abort();

    static_cast<void>(qw::update::parseSelectedPackageEvidence(bytes, ring)); // only that it returns
    return 0;
}

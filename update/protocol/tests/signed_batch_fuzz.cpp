// Fuzzes the signed batch check past its signature: each input, read as JSON,
// becomes the signed payload of a one-member batch, signed with the test key,
// so the checks behind the signature see arbitrary content. The installed
// product is taken from the payload's own fields where they are valid, so the
// product checks can pass too. Invariants: a refused batch yields no update;
// every selected package carries an https url, a 64-byte sha256 and a size
// above 0, and is derived again, equal, from its own evidence; the evidence of
// a no-update member never yields a package.
#include "update/protocol/Json.h"
#include "update/protocol/UpdateDocument.h"
#include "update/protocol/UpdateManifest.h"

#include "update/protocol/testing/UpdateSigner.h"
#include "tests/support/FuzzTarget.h"

#include <cstdlib>

namespace {

namespace t = qw::update::testing;
using qw::update::json::Value;

std::optional<std::string> stringMember(Value const& value, std::string_view name)
{
    if (auto const* object = value.object())
        for (auto const& member : *object)
            if (member.first == name)
                if (auto const* text = member.second.string())
                    return *text;
    return std::nullopt;
}

qw::update::InstalledProduct productOf(Value const& payload)
{
    auto product = t::product(stringMember(payload, "productId").value_or("aloft"),
                              stringMember(payload, "installedVersion").value_or("1.0.0"));
    auto pick = [&](std::string_view name, auto parse, auto& field) {
        if (auto const text = stringMember(payload, name))
            if (auto const parsed = parse(*text))
                field = *parsed;
    };
    pick("platform", qw::update::platformFromWireName, product.platform);
    pick("architecture", qw::update::architectureFromWireName, product.architecture);
    pick("format", qw::update::pluginFormatFromWireName, product.format);
    pick("installMechanism", qw::update::installMechanismFromWireName, product.installMechanism);
    pick("installScope", qw::update::installScopeFromWireName, product.installScope);
    return product;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static t::UpdateSigner const signer;
    static qw::update::UpdateKeyRing const ring = *qw::update::parseUpdateKeyRing(signer.keyList());

    std::span<std::byte const> const bytes(reinterpret_cast<std::byte const*>(data), size);
    auto payload = qw::update::json::read(qw::update::document::asText(bytes));
    if (! payload)
        return 0;

    auto const type = stringMember(*payload, "result").value_or("no-update");
    std::vector<qw::update::InstalledProduct> const installed { productOf(*payload) };
    auto const member = t::signedMember(type, std::move(*payload), signer);
    auto const batchText = t::text(t::batch({ member }));

    auto const batch = qw::update::parseVerifiedBatch(t::bytes(batchText), ring, installed, t::testNonce,
                                                      t::testInstallationId, t::testUpdaterVersion);
    if (batch.status != qw::update::BatchStatus::verified && ! batch.updates.empty())
        std::abort();
    if (type != "update-available" && ! batch.updates.empty())
        std::abort();
    for (auto const& update : batch.updates)
    {
        auto const& package = update.package;
        if (! package.url.starts_with("https://") || package.sha256.size() != 64 || package.size == 0)
            std::abort();
        auto const derived = qw::update::parseSelectedPackageEvidence(package.evidence, ring);
        if (! derived || ! (*derived == package) || ! qw::update::verifySelectedPackageEvidence(package, ring))
            std::abort();
    }

    auto const evidence = qw::update::parseSelectedPackageEvidence(t::bytes(t::text(member) + "\n"), ring);
    if (type == "no-update" && evidence)
        std::abort();
    return 0;
}

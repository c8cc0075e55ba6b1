/*
 * Tests the package evidence that a verified batch attaches to each SelectedPackage: the member's
 * canonical text plus one line feed. parseSelectedPackageEvidence derives a package again from
 * those bytes and a key ring. verifySelectedPackageEvidence checks that a stored package equals
 * what its evidence derives. The tests select packages through parseVerifiedBatch using the
 * UpdateSigner helpers, then round-trip, tamper with or reformat the evidence, and probe the limit
 * of 65535 bytes per member.
 */
#include "update/protocol/UpdateManifest.h"

#include "update/protocol/testing/UpdateSigner.h"

#include <gtest/gtest.h>

#include <functional>

namespace qw::update {
namespace {

namespace t = qw::update::testing;
using json::Value;

// Holds one signer and the ring parsed from its key list; the dereference assumes the signer's
// list parses.
struct EvidenceFixture
{
    t::UpdateSigner signer;
    UpdateKeyRing ring = *parseUpdateKeyRing(signer.keyList());

    // Evidence is the canonical text followed by exactly one line feed, the only form the parser
    // accepts.
    std::vector<std::byte> evidenceOf(Value const& member) const { return t::bytes(t::text(member) + "\n"); }

    // The packages a verified batch of these members selects.
    std::vector<SelectedPackage> select(std::vector<InstalledProduct> const& installed, std::vector<Value> members) const
    {
        // Runs the full batch check against the shared test nonce, installation id and updater
        // version, so the returned packages carry evidence just as a verified batch supplies it.
        auto const result = parseVerifiedBatch(t::bytes(t::text(t::batch(std::move(members)))), ring, installed,
                                               t::testNonce, t::testInstallationId, t::testUpdaterVersion);
        EXPECT_EQ(result.status, BatchStatus::verified);
        std::vector<SelectedPackage> packages;
        for (auto const& u : result.updates)
            packages.push_back(u.package);
        return packages;
    }
};

TEST(PackageEvidence, EverySelectedPackageIsDerivedAgainFromItsEvidence)
{
    EvidenceFixture const f;
    auto aloft = t::product("aloft", "1.0.0");
    auto halide = t::product("halide", "3.2.1");
    halide.installScope = InstallScope::system;
    halide.installMechanism = InstallMechanism::apt;
    auto lattice = t::product("lattice", "0.0.1");

    // Halide's download gets an inventory digest, the archive type and non-ASCII release notes, so
    // the round trip covers optional fields and multi-byte UTF-8 text.
    auto withInventory = t::updatePayload(halide, "3.3.0", { t::download(halide, "halide-deb") });
    t::set(withInventory, { "downloads", std::size_t { 0 } }, "inventorySha256", Value(std::string(64, 'c')));
    t::set(withInventory, { "downloads", std::size_t { 0 } }, "packageType", Value("archive"));
    t::set(withInventory, {}, "releaseNotes", Value("Caf\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xB5"));

    // Lattice gets a no-update member, which selects nothing, so two packages come back in member
    // order: aloft first, halide second.
    auto const packages = f.select({ aloft, halide, lattice },
                                   { t::updateMember(aloft, f.signer),
                                     t::signedMember("update-available", withInventory, f.signer),
                                     t::noUpdateMember(lattice, f.signer) });
    ASSERT_EQ(packages.size(), 2u);
    for (auto const& package : packages)
    {
        SCOPED_TRACE(package.id);
        auto const derived = parseSelectedPackageEvidence(package.evidence, f.ring);
        ASSERT_TRUE(derived);
        // The derived package must equal the stored one field by field, evidence bytes included.
        EXPECT_EQ(*derived, package);
        EXPECT_TRUE(verifySelectedPackageEvidence(package, f.ring));
    }
    EXPECT_EQ(packages[1].installScope, InstallScope::system);
    EXPECT_EQ(packages[1].inventorySha256, std::string(64, 'c'));
}

TEST(PackageEvidence, YieldsThePackageWhateverTheServicesOwnVersion)
{
    EvidenceFixture const f;
    auto const aloft = t::product("aloft");
    auto payload = t::updatePayload(aloft);
    // A minimum updater version this high makes a batch fail its content check, but evidence
    // parsing takes no updater version, so the package is still derived.
    t::set(payload, {}, "minimumUpdaterVersion", Value("7.0.0"));
    auto const evidence = f.evidenceOf(t::signedMember("update-available", payload, f.signer));
    auto const package = parseSelectedPackageEvidence(evidence, f.ring);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->productIds, std::vector<std::string> { "aloft" });
    EXPECT_EQ(package->evidence, evidence);
}

TEST(PackageEvidence, RefusesEvidenceThatDoesNotProveAPackage)
{
    EvidenceFixture const f;
    auto const aloft = t::product("aloft");
    auto const text = t::text(t::updateMember(aloft, f.signer));
    // Returns an empty string when `from` is absent; the case then becomes "\n", which is refused
    // as well.
    auto const replace = [](std::string s, std::string const& from, std::string const& to) {
        auto const at = s.find(from);
        return at == std::string::npos ? std::string() : s.replace(at, from.size(), to);
    };

    struct Case
    {
        char const* name;
        std::string evidence;
    };
    auto twoMatches = t::updatePayload(aloft, "1.1.0", { t::download(aloft), t::download(aloft, "second") });
    auto changed = t::updateMember(aloft, f.signer);
    t::set(changed, { "signedPayload" }, "availableVersion", Value("1.2.0"));

    // Each case breaks one rule: the byte limit (65536 spaces plus a line feed is one byte past
    // the largest evidence of 65536), exactly one final line feed, canonical spacing, an
    // update-available member, a key in the ring, an intact signature, exactly one download for
    // the product, and the member shape.
    Case const cases[] = {
        { "empty", "" },
        { "65537 bytes", std::string(65536, ' ') + "\n" },
        { "no final line feed", text },
        { "two final line feeds", text + "\n\n" },
        { "carriage return before the line feed", text + "\r\n" },
        { "a space after a comma", replace(text, ",", ", ") + "\n" },
        { "a no-update member", t::text(t::noUpdateMember(aloft, f.signer)) + "\n" },
        { "a key not in the ring", t::text(t::updateMember(aloft, t::otherSigner("another-key", 9))) + "\n" },
        { "a payload value changed", t::text(changed) + "\n" },
        { "two downloads for the product", t::text(t::signedMember("update-available", twoMatches, f.signer)) + "\n" },
        { "not a member", "{}\n" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseSelectedPackageEvidence(t::bytes(c.evidence), f.ring));
    }
}

// The signature text's unused bits may not make a second evidence text for one
// signed member: the same 64 bytes, written another way, are refused.
TEST(PackageEvidence, OneSignedMemberHasOneEvidenceText)
{
    EvidenceFixture const f;
    auto const aloft = t::product("aloft");
    auto const packages = f.select({ aloft }, { t::updateMember(aloft, f.signer) });
    ASSERT_EQ(packages.size(), 1u);
    auto const& genuine = packages[0];
    EXPECT_TRUE(verifySelectedPackageEvidence(genuine, f.ring));

    auto member = t::updateMember(aloft, f.signer);
    auto& value = t::at(member, { "signature", "value" });
    // withUnusedBitsSet alters only the low bits of the last character, which carry no data, so
    // the text decodes to the same 64 bytes: 86 characters hold 516 bits, 4 more than the
    // signature needs.
    value = Value(t::withUnusedBitsSet(*value.string()));
    auto other = genuine;
    other.evidence = f.evidenceOf(member);
    // Makes sure the helper really changed the text; otherwise the refusals below would prove
    // nothing.
    ASSERT_NE(other.evidence, genuine.evidence);
    EXPECT_FALSE(parseSelectedPackageEvidence(other.evidence, f.ring));
    EXPECT_FALSE(verifySelectedPackageEvidence(other, f.ring));
}

TEST(PackageEvidence, RefusesMembersInAnotherKeyOrder)
{
    // The signature over the payload still holds, but the evidence must be the
    // canonical text itself.
    EvidenceFixture const f;
    auto const aloft = t::product("aloft");
    auto const canonicalText = t::text(t::updateMember(aloft, f.signer));
    // Each offset points at the comma before a key, so every cut segment begins with its own
    // separator and the swap keeps the JSON well formed.
    auto const signatureAt = canonicalText.find(",\"signature\":");
    auto const payloadAt = canonicalText.find(",\"signedPayload\":");
    auto const typeAt = canonicalText.find(",\"type\":");
    ASSERT_LT(signatureAt, payloadAt);
    // Swaps the signature and signedPayload members while 'type' stays last; the result has the
    // same length and content and differs only in key order.
    auto const reordered = canonicalText.substr(0, signatureAt)
                           + canonicalText.substr(payloadAt, typeAt - payloadAt)
                           + canonicalText.substr(signatureAt, payloadAt - signatureAt)
                           + canonicalText.substr(typeAt);
    ASSERT_EQ(reordered.size(), canonicalText.size());
    // The canonical text passes, so the refusal of the reordered text can come from key order
    // alone.
    EXPECT_TRUE(parseSelectedPackageEvidence(t::bytes(canonicalText + "\n"), f.ring));
    EXPECT_FALSE(parseSelectedPackageEvidence(t::bytes(reordered + "\n"), f.ring));
}

TEST(PackageEvidence, DetectsAPackageChangedAfterSelection)
{
    EvidenceFixture const f;
    auto const aloft = t::product("aloft");
    auto const halide = t::product("halide", "2.0.0");
    auto const packages = f.select({ aloft, halide },
                                   { t::updateMember(aloft, f.signer),
                                     t::signedMember("update-available", t::updatePayload(halide, "2.1.0"), f.signer) });
    ASSERT_EQ(packages.size(), 2u);

    struct Case
    {
        char const* name;
        std::function<void(SelectedPackage&)> tamper;
    };
    // Each tamper changes one field of aloft's package. Swapping in halide's evidence shows that
    // evidence is tied to its own package. Replacing the last byte removes the final line feed.
    Case const cases[] = {
        { "url", [](SelectedPackage& p) { p.url = "https://elsewhere.example.test/aloft.deb"; } },
        { "size", [](SelectedPackage& p) { p.size += 1; } },
        { "install scope", [](SelectedPackage& p) { p.installScope = InstallScope::system; } },
        { "second product id", [](SelectedPackage& p) { p.productIds.push_back("halide"); } },
        { "sha256", [](SelectedPackage& p) { p.sha256[0] = 'b'; } },
        { "platform signature", [](SelectedPackage& p) { p.platformSignature += " "; } },
        { "inventory digest", [](SelectedPackage& p) { p.inventorySha256 = std::string(64, 'd'); } },
        { "package type", [](SelectedPackage& p) { p.packageType = PackageType::archive; } },
        { "id", [](SelectedPackage& p) { p.id.clear(); } },
        { "evidence of another product", [&](SelectedPackage& p) { p.evidence = packages[1].evidence; } },
        { "evidence altered", [](SelectedPackage& p) { p.evidence.back() = std::byte { ' ' }; } },
    };
    // Confirms that the untouched package passes first, so each refusal in the loop comes from its
    // tamper.
    ASSERT_TRUE(verifySelectedPackageEvidence(packages[0], f.ring));
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto package = packages[0];
        c.tamper(package);
        EXPECT_FALSE(verifySelectedPackageEvidence(package, f.ring));
    }

    // The same key id bound to another key: verification must compare the key bytes, not just find
    // the id.
    auto const otherRing = *parseUpdateKeyRing(t::otherSigner(f.signer.keyId(), 5).keyList());
    EXPECT_FALSE(verifySelectedPackageEvidence(packages[0], otherRing)) << "same key id, another key";
}

}
}

namespace qw::update {
namespace {

// A member whose canonical text has exactly `size` bytes, padded through its
// release notes.
Value memberOfSize(InstalledProduct const& product, t::UpdateSigner const& signer, std::size_t size)
{
    // Measures the text with empty release notes, then pads the notes with 'x' by the difference.
    // Each 'x' is one byte in the text, so the result is exactly `size` bytes. `size` must be at
    // least that base length. Signing again keeps the length, because the signature text has one
    // fixed length.
    auto member = t::updateMember(product, signer);
    t::set(member, { "signedPayload" }, "releaseNotes", Value(""));
    auto const base = t::text(member).size();
    t::set(member, { "signedPayload" }, "releaseNotes", Value(std::string(size - base, 'x')));
    t::resign(member, signer);
    return member;
}

TEST(PackageEvidence, AcceptsTheLargestMember)
{
    EvidenceFixture const f;
    auto const aloft = t::product("aloft");
    // 65535 is the largest member text the batch accepts; its evidence is 65536 bytes once the
    // line feed is added.
    auto const largest = memberOfSize(aloft, f.signer, 65535);
    ASSERT_EQ(t::text(largest).size(), 65535u);
    auto const package = parseSelectedPackageEvidence(f.evidenceOf(largest), f.ring);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->evidence.size(), 65536u);

    auto const batchOf = [&](Value member) {
        return parseVerifiedBatch(t::bytes(t::text(t::batch({ std::move(member) }))), f.ring, { aloft }, t::testNonce,
                                  t::testInstallationId, t::testUpdaterVersion)
            .status;
    };
    EXPECT_EQ(batchOf(largest), BatchStatus::verified);
    // One byte more makes the batch fail with tooLong and the evidence fail to parse, so both
    // paths keep the same limit.
    EXPECT_EQ(batchOf(memberOfSize(aloft, f.signer, 65536)), BatchStatus::tooLong);
    EXPECT_FALSE(parseSelectedPackageEvidence(f.evidenceOf(memberOfSize(aloft, f.signer, 65536)), f.ring));
}

}
}

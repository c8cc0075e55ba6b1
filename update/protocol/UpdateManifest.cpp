/*
 * Verifies a signed update batch against the installed products and selects, for each product with
 * an update, the one download matching its platform names. parseVerifiedBatch checks the batch
 * text and envelope, then passes every member through checkMember. checkMember verifies an Ed25519
 * signature over the canonical signedPayload plus LF, ties the payload to the request and to one
 * installed product, and picks a download. productsMet is shared across one batch's members; it
 * refuses two members for the same product and lets the batch require an answer for each installed
 * product. A selected package carries the canonical member text as evidence, which
 * parseSelectedPackageEvidence later re-verifies by wrapping it in a one-member batch.
 */
#include "update/protocol/UpdateManifest.h"

#include "update/protocol/Json.h"
#include "update/protocol/UpdateDocument.h"

#include <juce_core/juce_core.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qw::update {

namespace {

using json::Value;
using Object = Value::Object;
using document::exact;
using document::string;

constexpr std::string_view domainName = "quarrow.works.updates.v1";
constexpr std::size_t maximumBatchBytes = 131072;
// The limit is on a member's canonical text. Evidence is that text plus one LF, hence the evidence
// limit of 65535 + 1 = 65536.
constexpr std::size_t maximumMemberBytes = 65535;
constexpr std::size_t maximumEvidenceBytes = 65536;

// The array index is the PackageType value, so wireName and packageTypeFromWireName both depend on
// this order.
constexpr std::array<std::string_view, 5> packageTypeNames { "archive", "deb", "pkg", "msi", "exe" };

// False when the member is missing or is not a JSON string, as well as when the text differs.
bool stringEquals(Object const& object, std::string_view name, std::string_view expected)
{
    auto const value = string(object, name);
    return value && *value == expected;
}

// After the shape check names are unique, so the first match is the only one. A member of another
// type yields null, just like an absent one.
Object const* objectMember(Object const& object, std::string_view name)
{
    for (auto const& member : object)
        if (member.first == name)
            return member.second.object();
    return nullptr;
}

Value::Array const* arrayMember(Object const& object, std::string_view name)
{
    for (auto const& member : object)
        if (member.first == name)
            return member.second.array();
    return nullptr;
}

// Lets callers tell an absent member from one present with the wrong type, as inventorySha256
// needs.
Value const* anyMember(Object const& object, std::string_view name)
{
    for (auto const& member : object)
        if (member.first == name)
            return &member.second;
    return nullptr;
}

bool isBase64UrlCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The 64 signature bytes of an unpadded base64url text of 86 characters. The
// last character also carries 4 unused bits that the decoder ignores; the
// text must be the one a signer writes for these bytes (those bits 0), so one
// signed member has exactly one accepted text.
std::optional<std::array<std::byte, 64>> decodeSignature(std::string_view text)
{
    // 86 characters hold 516 bits, 4 more than the 512 signature bits.
    if (text.size() != 86 || ! std::all_of(text.begin(), text.end(), isBase64UrlCharacter))
        return std::nullopt;
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    // Padding "==" turns the 86 characters into 88, a multiple of four, in the standard alphabet
    // the JUCE decoder reads.
    standard += "==";

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64(decoded, juce::StringRef(standard.c_str())) || decoded.getDataSize() != 64)
        return std::nullopt;
    std::array<std::byte, 64> signature {};
    std::memcpy(signature.data(), decoded.getData(), signature.size());

    // The size macro includes the terminating zero, so the string_view below stops at the end of
    // the text. Any text whose 4 unused bits are set decodes to the same bytes but re-encodes
    // differently and is refused.
    char encoded[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, reinterpret_cast<unsigned char const*>(signature.data()),
                      signature.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    if (std::string_view(encoded) != text)
        return std::nullopt;
    return signature;
}

struct ProductNames
{
    std::string_view platform, architecture, format, installMechanism, installScope;
};

ProductNames namesOf(InstalledProduct const& product)
{
    return { wireName(product.platform), wireName(product.architecture), wireName(product.format),
             wireName(product.installMechanism), wireName(product.installScope) };
}

bool matchesNames(Object const& object, ProductNames const& names)
{
    return stringEquals(object, "platform", names.platform)
           && stringEquals(object, "architecture", names.architecture)
           && stringEquals(object, "format", names.format)
           && stringEquals(object, "installMechanism", names.installMechanism)
           && stringEquals(object, "installScope", names.installScope);
}

// Stricter than isReleaseVersionText, because version also refuses any run above 2147483647.
bool isReleaseVersion(std::string_view text)
{
    bool ok = false;
    version(text, ok);
    return ok;
}

ReleaseVersion releaseVersion(std::string_view text)
{
    bool ok = false;
    return version(text, ok);
}

// Reads the matching download's values into a package; empty when one of
// them is wrong.
std::optional<SelectedPackage> readDownload(Object const& download, InstalledProduct const& product)
{
    auto const type = string(download, "packageType");
    auto const packageType = type ? packageTypeFromWireName(*type) : std::nullopt;
    auto const id = string(download, "id");
    auto const url = string(download, "url");
    auto const sha256 = string(download, "sha256");
    auto const* signature = objectMember(download, "platformSignature");
    if (! packageType || ! id || ! url || url->size() < 8 || url->compare(0, 8, "https://") != 0
        || ! sha256 || sha256->size() != 64 || ! signature || ! exact(*signature, { "identity", "kind" }))
        return std::nullopt;
    auto const identity = string(*signature, "identity");
    if (! identity)
        return std::nullopt;

    std::string inventory;
    // inventorySha256 is optional. If present, it must be a 64-character string; if absent, the
    // package keeps an empty text.
    if (anyMember(download, "inventorySha256") != nullptr)
    {
        auto const value = string(download, "inventorySha256");
        if (! value || value->size() != 64)
            return std::nullopt;
        inventory = *value;
    }

    auto const* size = anyMember(download, "size");
    auto const* integer = size ? size->integer() : nullptr;
    // A size that is not an integer, or is zero or negative, refuses the download; the positive
    // value then fits the unsigned cast.
    if (integer == nullptr || *integer <= 0)
        return std::nullopt;

    // The platform fields are copied from the installed product, not from the download's strings;
    // matchesNames has already proved them equal.
    SelectedPackage package;
    package.id = *id;
    package.url = *url;
    package.sha256 = *sha256;
    package.platformSignature = *identity;
    package.inventorySha256 = std::move(inventory);
    package.packageType = *packageType;
    package.size = static_cast<std::uint64_t>(*integer);
    package.platform = product.platform;
    package.architecture = product.architecture;
    package.format = product.format;
    package.installMechanism = product.installMechanism;
    package.installScope = product.installScope;
    package.productIds = { product.productId };
    return package;
}

struct MemberOutcome
{
    // The implicit constructors let checkMember return a bare status as { BatchStatus::x }.
    MemberOutcome(BatchStatus code) : status(code) {}
    MemberOutcome(BatchStatus code, SelectedUpdate selected) : status(code), update(std::move(selected)) {}

    BatchStatus status = BatchStatus::verified;
    std::optional<SelectedUpdate> update;
};

MemberOutcome checkMember(Value const& memberValue,
                          UpdateKeyRing const& keys,
                          std::vector<InstalledProduct> const& installed,
                          std::string_view requestNonce,
                          std::string_view installationId,
                          ReleaseVersion updaterVersion,
                          std::vector<std::string>& productsMet)
{
    auto const* member = memberValue.object();
    if (member == nullptr || ! exact(*member, { "schema", "signature", "signedPayload", "type" })
        || ! stringEquals(*member, "schema", document::manifestSchema))
        return { BatchStatus::wrongEnvelope };

    // The size limit is applied to the canonical re-serialization of the member, not to its bytes
    // in the batch. The same text becomes the evidence.
    auto const memberText = json::canonical(memberValue);
    if (memberText.size() > maximumMemberBytes)
        return { BatchStatus::tooLong };

    auto const* signature = objectMember(*member, "signature");
    if (signature == nullptr || ! exact(*signature, { "algorithm", "keyId", "value" })
        || ! stringEquals(*signature, "algorithm", "Ed25519"))
        return { BatchStatus::badSignature };

    auto const keyId = string(*signature, "keyId");
    // A missing or non-string keyId, or one the key ring does not know, gives unknownKey.
    auto const* key = keyId ? keys.find(*keyId) : nullptr;
    if (key == nullptr)
        return { BatchStatus::unknownKey };

    // exact above guarantees signedPayload exists, so this pointer is never null.
    auto const* payloadValue = anyMember(*member, "signedPayload");
    // The signed message is the canonical signedPayload followed by one LF. The member's type and
    // schema lie outside it.
    auto const message = json::canonical(*payloadValue) + "\n";

    auto const signatureText = string(*signature, "value");
    auto const signatureBytes = signatureText ? decodeSignature(*signatureText) : std::nullopt;
    if (! signatureBytes || ! verifyEd25519(document::asBytes(message), *signatureBytes, key->publicKey))
        return { BatchStatus::badSignature };

    // The payload's type is checked only after the signature verifies, so an unsigned payload of
    // any shape is reported as badSignature.
    auto const* payload = payloadValue->object();
    if (payload == nullptr)
        return { BatchStatus::malformed };

    if (! stringEquals(*payload, "domain", domainName))
        return { BatchStatus::wrongDomain };
    if (! stringEquals(*payload, "requestNonce", requestNonce)
        || ! stringEquals(*payload, "installationId", installationId))
        return { BatchStatus::wrongRequest };

    auto const type = string(*member, "type");
    // Each of the two types requires its exact member set. Any other type skips this check, and
    // every later path for it ends in a status other than verified.
    if (type == "update-available")
    {
        if (! exact(*payload, { "domain", "requestNonce", "installationId", "channel", "productId",
                                "installedVersion", "platform", "architecture", "format",
                                "installMechanism", "installScope", "result", "checkedAt",
                                "availableVersion", "minimumUpdaterVersion", "withdrawal", "downloads",
                                "publishedAt", "releaseNotes" }))
            return { BatchStatus::malformed };
    }
    else if (type == "no-update")
    {
        if (! exact(*payload, { "domain", "requestNonce", "installationId", "channel", "productId",
                                "installedVersion", "platform", "architecture", "format",
                                "installMechanism", "installScope", "result", "checkedAt" }))
            return { BatchStatus::malformed };
    }

    // notApplicable is not a skip: parseVerifiedBatch stops at the first member that is not
    // verified, so one such member refuses the whole batch.
    if (! stringEquals(*payload, "channel", "stable"))
        return { BatchStatus::notApplicable };

    auto const productId = string(*payload, "productId");
    auto const installedVersion = string(*payload, "installedVersion");
    if (! productId || ! installedVersion)
        return { BatchStatus::malformed };

    auto const product = std::find_if(installed.begin(), installed.end(),
                                      [&](auto const& p) { return p.productId == *productId; });
    // The installed product must match on both id and the exact version text.
    if (product == installed.end() || product->version != *installedVersion)
        return { BatchStatus::notInstalled };
    if (std::find(productsMet.begin(), productsMet.end(), *productId) != productsMet.end())
        return { BatchStatus::ambiguous };
    // The id is recorded before the name check. A second member for the same product is therefore
    // ambiguous even if the first one later failed.
    productsMet.push_back(*productId);

    auto const names = namesOf(*product);
    if (! matchesNames(*payload, names))
        return { BatchStatus::notInstalled };

    if (! type)
        return { BatchStatus::notApplicable };
    if (*type == "no-update")
    {
        if (! stringEquals(*payload, "result", "no-update"))
            return { BatchStatus::notApplicable };
        // A verified no-update member counts towards productsMet but adds no update.
        return { BatchStatus::verified };
    }
    if (*type != "update-available" || ! stringEquals(*payload, "result", "update-available"))
        return { BatchStatus::notApplicable };

    auto const availableVersion = string(*payload, "availableVersion");
    auto const minimumUpdaterVersion = string(*payload, "minimumUpdaterVersion");
    if (! availableVersion || ! minimumUpdaterVersion)
        return { BatchStatus::malformed };

    if (! isReleaseVersion(*installedVersion) || ! isReleaseVersion(*availableVersion)
        || ! isReleaseVersion(*minimumUpdaterVersion))
        return { BatchStatus::notApplicable };
    // The available version must be strictly newer than the installed one; an equal version is
    // refused.
    if (! (releaseVersion(*availableVersion) > releaseVersion(*installedVersion)))
        return { BatchStatus::notApplicable };
    // The signed minimum must not exceed this updater's own version; equality passes.
    if (releaseVersion(*minimumUpdaterVersion) > updaterVersion)
        return { BatchStatus::notApplicable };

    auto const* withdrawal = objectMember(*payload, "withdrawal");
    if (withdrawal == nullptr || ! exact(*withdrawal, { "state" }) || ! stringEquals(*withdrawal, "state", "active"))
        return { BatchStatus::notApplicable };

    auto const* downloads = arrayMember(*payload, "downloads");
    // One to sixteen downloads.
    if (downloads == nullptr || downloads->empty() || downloads->size() > 16)
        return { BatchStatus::notApplicable };

    std::optional<SelectedPackage> selected;
    for (auto const& downloadValue : *downloads)
    {
        auto const* download = downloadValue.object();
        if (download == nullptr)
            return { BatchStatus::notApplicable };
        // Every download must have one of the two exact shapes, even one that does not match this
        // product. Non-matching downloads are then skipped. A second match is ambiguous, and a
        // matching download with a bad value refuses the member.
        bool const plain = exact(*download, { "platform", "architecture", "format", "installMechanism",
                                              "installScope", "id", "url", "sha256", "packageType", "size",
                                              "platformSignature" });
        bool const withInventory = exact(*download, { "platform", "architecture", "format",
                                                      "installMechanism", "installScope", "id", "url",
                                                      "sha256", "packageType", "size", "platformSignature",
                                                      "inventorySha256" });
        if (! plain && ! withInventory)
            return { BatchStatus::notApplicable };
        if (! matchesNames(*download, names))
            continue;
        if (selected)
            return { BatchStatus::ambiguous };
        selected = readDownload(*download, *product);
        if (! selected)
            return { BatchStatus::notApplicable };
    }
    if (! selected)
        return { BatchStatus::notApplicable };

    // The evidence is the canonical member text plus one LF, the exact form
    // parseSelectedPackageEvidence requires.
    auto const evidence = memberText + "\n";
    selected->evidence.resize(evidence.size());
    std::memcpy(selected->evidence.data(), evidence.data(), evidence.size());

    return { BatchStatus::verified, SelectedUpdate { *productId, *installedVersion, *availableVersion, std::move(*selected) } };
}

}

std::string_view wireName(PackageType value)
{
    auto const index = static_cast<std::int64_t>(value);
    // An enum value outside the table yields an empty view.
    if (index < 0 || index >= static_cast<std::int64_t>(packageTypeNames.size()))
        return {};
    return packageTypeNames[static_cast<std::size_t>(index)];
}

std::optional<PackageType> packageTypeFromWireName(std::string_view name)
{
    for (std::size_t i = 0; i < packageTypeNames.size(); ++i)
        if (packageTypeNames[i] == name)
            return static_cast<PackageType>(i);
    return std::nullopt;
}

ReleaseVersion version(std::string_view text, bool& ok)
{
    ok = false;
    ReleaseVersion result;
    std::int32_t* const parts[] = { &result.major, &result.minor, &result.patch };
    std::size_t position = 0;
    // The run ends are found as in isReleaseVersionText, with one difference: each run is also
    // limited to 2147483647. The limit is checked after each digit, so the int64 never overflows.
    // Examples: "1.2.3" gives 1, 2, 3; "2147483648.0.0" fails. On failure ok stays false and the
    // parts parsed so far remain in the result.
    for (int i = 0; i < 3; ++i)
    {
        std::string_view run;
        if (i < 2)
        {
            auto const dot = text.find('.', position);
            if (dot == std::string_view::npos || dot == position)
                return result;
            run = text.substr(position, dot - position);
            position = dot + 1;
        }
        else
        {
            run = text.substr(position);
            if (run.empty())
                return result;
        }
        if (run.size() > 1 && run.front() == '0')
            return result;
        std::int64_t value = 0;
        for (auto const c : run)
        {
            if (c < '0' || c > '9')
                return result;
            value = value * 10 + (c - '0');
            if (value > 2147483647)
                return result;
        }
        *parts[i] = static_cast<std::int32_t>(value);
    }
    ok = true;
    return result;
}

VerifiedBatch parseVerifiedBatch(std::span<std::byte const> batch,
                                 UpdateKeyRing const& keys,
                                 std::vector<InstalledProduct> const& installed,
                                 std::string_view requestNonce,
                                 std::string_view installationId,
                                 std::string_view updaterVersion)
{
    // Size is checked before any text check.
    if (batch.size() > maximumBatchBytes)
        return { BatchStatus::tooLong, {} };

    auto const text = document::readSignedDocument(batch);
    switch (text.fault)
    {
        case document::TextFault::none: break;
        case document::TextFault::utf8: return { BatchStatus::invalidUtf8, {} };
        case document::TextFault::duplicateKey: return { BatchStatus::duplicateKey, {} };
        case document::TextFault::shape:
        case document::TextFault::reader: return { BatchStatus::malformed, {} };
    }

    // value is present whenever fault is none, so the dereference needs no check.
    auto const* root = text.value->object();
    // generatedAt only has to exist; its content is never read.
    if (root == nullptr
        || ! exact(*root, { "schema", "type", "domain", "requestNonce", "installationId", "generatedAt", "members" }))
        return { BatchStatus::wrongEnvelope, {} };
    if (! stringEquals(*root, "schema", document::manifestSchema) || ! stringEquals(*root, "type", "update-batch"))
        return { BatchStatus::wrongEnvelope, {} };
    if (! stringEquals(*root, "domain", domainName))
        return { BatchStatus::wrongDomain, {} };
    if (! stringEquals(*root, "requestNonce", requestNonce) || ! stringEquals(*root, "installationId", installationId))
        return { BatchStatus::wrongRequest, {} };

    auto const* members = arrayMember(*root, "members");
    if (members == nullptr || members->empty() || members->size() > 64)
        return { BatchStatus::malformed, {} };

    bool updaterVersionOk = false;
    auto const ownVersion = version(updaterVersion, updaterVersionOk);
    // An updater version that does not parse refuses the batch before any member is looked at.
    if (! updaterVersionOk)
        return { BatchStatus::notApplicable, {} };

    VerifiedBatch result;
    std::vector<std::string> productsMet;
    // The first member that is not verified decides the batch status. Only update-available
    // members add entries.
    for (auto const& member : *members)
    {
        auto outcome = checkMember(member, keys, installed, requestNonce, installationId, ownVersion, productsMet);
        if (outcome.status != BatchStatus::verified)
            return { outcome.status, {} };
        if (outcome.update)
            result.updates.push_back(std::move(*outcome.update));
    }

    // productsMet holds distinct ids, each found in installed. When installed ids are distinct,
    // equal counts mean every installed product was answered.
    if (productsMet.size() != installed.size())
        return { BatchStatus::notInstalled, {} };
    return result;
}

std::optional<SelectedPackage> parseSelectedPackageEvidence(std::span<std::byte const> evidence,
                                                            UpdateKeyRing const& keys)
{
    if (evidence.empty() || evidence.size() > maximumEvidenceBytes)
        return std::nullopt;

    auto const text = document::readSignedDocument(evidence);
    if (text.fault != document::TextFault::none)
        return std::nullopt;
    // Only the exact text checkMember writes is accepted: canonical form plus one LF. Any other
    // spacing or member order fails here.
    if (json::canonical(*text.value) + "\n" != document::asText(evidence))
        return std::nullopt;

    auto const* member = text.value->object();
    // Payload values are read here before any signature check. They only rebuild the request
    // context, and parseVerifiedBatch then verifies the signature and every match.
    auto const* payload = member ? objectMember(*member, "signedPayload") : nullptr;
    if (payload == nullptr)
        return std::nullopt;

    auto const productId = string(*payload, "productId");
    auto const installedVersion = string(*payload, "installedVersion");
    auto const requestNonce = string(*payload, "requestNonce");
    auto const installationId = string(*payload, "installationId");
    auto const minimumUpdaterVersion = string(*payload, "minimumUpdaterVersion");
    auto const platform = string(*payload, "platform");
    auto const architecture = string(*payload, "architecture");
    auto const format = string(*payload, "format");
    auto const installMechanism = string(*payload, "installMechanism");
    auto const installScope = string(*payload, "installScope");
    if (! productId || ! installedVersion || ! requestNonce || ! installationId || ! minimumUpdaterVersion
        || ! platform || ! architecture || ! format || ! installMechanism || ! installScope)
        return std::nullopt;

    // A wire name that maps to no known value refuses the evidence.
    auto const platformValue = platformFromWireName(*platform);
    auto const architectureValue = architectureFromWireName(*architecture);
    auto const formatValue = pluginFormatFromWireName(*format);
    auto const mechanismValue = installMechanismFromWireName(*installMechanism);
    auto const scopeValue = installScopeFromWireName(*installScope);
    if (! platformValue || ! architectureValue || ! formatValue || ! mechanismValue || ! scopeValue)
        return std::nullopt;

    // The single installed product is made from the payload's own claims, so the batch check's
    // coverage count is one.
    std::vector<InstalledProduct> const product { { *productId, *installedVersion, *platformValue,
                                                    *architectureValue, *formatValue, *mechanismValue,
                                                    *scopeValue } };

    // The member's bytes go into the batch unchanged, so the batch check sees
    // exactly the signed text that the evidence holds.
    auto const memberText = document::asText(evidence).substr(0, evidence.size() - 1);
    std::string batch;
    batch.reserve(evidence.size() + 512);
    batch += "{\"domain\":";
    batch += json::writeString(domainName);
    // generatedAt is fixed text, since parseVerifiedBatch only requires the member to exist.
    batch += ",\"generatedAt\":\"1970-01-01T00:00:00Z\",\"installationId\":";
    batch += json::writeString(*installationId);
    batch += ",\"members\":[";
    batch += memberText;
    batch += "],\"requestNonce\":";
    batch += json::writeString(*requestNonce);
    batch += ",\"schema\":";
    batch += json::writeString(document::manifestSchema);
    batch += ",\"type\":\"update-batch\"}";

    // Passing minimumUpdaterVersion as the updater's own version makes the minimum check pass on
    // equality.
    auto verified = parseVerifiedBatch(document::asBytes(batch), keys, product, *requestNonce, *installationId,
                                       *minimumUpdaterVersion);
    // Exactly one update means the member was an update-available one; a no-update member verifies
    // but yields none.
    if (verified.status != BatchStatus::verified || verified.updates.size() != 1)
        return std::nullopt;
    // The returned package's evidence is rebuilt from the canonical member plus LF, so for
    // accepted input it equals the evidence bytes given.
    return std::move(verified.updates.front().package);
}

bool verifySelectedPackageEvidence(SelectedPackage const& package, UpdateKeyRing const& keys)
{
    auto const derived = parseSelectedPackageEvidence(package.evidence, keys);
    // The whole package is compared, so every field, not only the evidence, must equal what the
    // evidence yields.
    return derived && *derived == package;
}

}

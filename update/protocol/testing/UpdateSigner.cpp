/*
 * Signs update manifests for tests and builds the JSON values around them. UpdateSigner derives an
 * Ed25519 key pair from a 32-byte seed through libsodium and signs raw bytes. The builders layer
 * on each other: download feeds updatePayload, payloads go into signedMember, and members go into
 * batch. signedMember first sets an empty signature object and then calls resign, which signs the
 * canonical text of signedPayload as it stands at that moment. Tests change a value through at,
 * set or erase and call resign again when the new payload must carry a matching signature.
 */
#include "update/protocol/testing/UpdateSigner.h"

#include "update/protocol/testing/TestUpdateKey.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace qw::update::testing {

namespace {

std::array<unsigned char, 32> seedFromHex(std::string_view hex)
{
    // hex2bin is given no characters to ignore and no end pointer, so text that does not parse
    // throws, and so does text that gives other than exactly 32 bytes.
    std::array<unsigned char, 32> seed {};
    std::size_t length = 0;
    if (sodium_hex2bin(seed.data(), seed.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0
        || length != seed.size())
        throw std::logic_error("bad test seed");
    return seed;
}

json::Value::Object& objectAt(json::Value& root, std::initializer_list<PathStep> path)
{
    // at throws for a missing step, and this adds a throw when the value it finds is not an
    // object, so set and erase always get an object to work on.
    auto* object = at(root, path).object();
    if (object == nullptr)
        throw std::logic_error("path does not name an object");
    return *object;
}

}

UpdateSigner::UpdateSigner() : UpdateSigner(std::string(testKeyId), seedFromHex(testKeySeedHex)) {}

UpdateSigner::UpdateSigner(std::string keyId, std::array<unsigned char, 32> const& seed) : id(std::move(keyId))
{
    // libsodium has to be initialised before any key is derived; a negative result means failure,
    // and a repeat call on an initialised library still succeeds.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium initialisation failed");
    // Derivation is deterministic: the same seed always gives the same public and secret key,
    // which is why a test key rebuilt from the same seed matches its published public key.
    crypto_sign_seed_keypair(publicKeyBytes.data(), secretKey.data(), seed.data());
}

std::array<std::byte, 32> UpdateSigner::publicKey() const
{
    std::array<std::byte, 32> key {};
    std::memcpy(key.data(), publicKeyBytes.data(), key.size());
    return key;
}

std::string UpdateSigner::keyList() const
{
    // 64 hex digits for the 32 key bytes plus the terminating NUL that bin2hex writes.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, publicKeyBytes.data(), publicKeyBytes.size());
    return id + ":" + hex;
}

std::array<std::byte, 64> UpdateSigner::sign(std::span<std::byte const> message) const
{
    std::array<std::byte, 64> signature {};
    // A detached signature is the bare 64 bytes without the message; the null length pointer is
    // allowed because the length is always 64.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<unsigned char const*>(message.data()), message.size(), secretKey.data());
    return signature;
}

std::string UpdateSigner::signatureText(std::span<std::byte const> message) const
{
    auto const signature = sign(message);
    // ENCODED_LEN counts the terminating NUL, so the buffer holds 86 characters plus one; 64 bytes
    // are 512 bits, which need 86 unpadded six-bit characters.
    char text[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

UpdateSigner otherSigner(std::string keyId, unsigned char seedByte)
{
    std::array<unsigned char, 32> seed {};
    // Every one of the 32 seed bytes is seedByte, so different bytes give different keys, and none
    // of them is the test deployment's key.
    seed.fill(seedByte);
    return UpdateSigner(std::move(keyId), seed);
}

std::string withUnusedBitsSet(std::string signatureText)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The last of the 86 characters holds 512 - 85 × 6 = 2 signature bits in the top of its
    // six-bit value, so a genuine signer's last character has an alphabet index whose low four
    // bits are zero.
    auto const index = signatureText.size() == 86 ? alphabet.find(signatureText.back()) : std::string_view::npos;
    if (index == std::string_view::npos || (index & 15) != 0)
        throw std::logic_error("not a genuine signature text");
    // Flipping the four low bits sets them while keeping the two signature bits: 'Q' (index 16)
    // becomes index 31, 'f', and 'A' (index 0) becomes 'P'.
    signatureText.back() = alphabet[index ^ 15];
    return signatureText;
}

InstalledProduct product(std::string productId, std::string version)
{
    InstalledProduct p;
    p.productId = std::move(productId);
    p.version = std::move(version);
    return p;
}

json::Value download(InstalledProduct const& product, std::string id)
{
    using json::Value;
    // The platform fields are copied from the product, so a download built from a product matches
    // it; the size and the hash of 64 'a' characters are fixed.
    return Value(Value::Object {
        { "platform", Value(std::string(wireName(product.platform))) },
        { "architecture", Value(std::string(wireName(product.architecture))) },
        { "format", Value(std::string(wireName(product.format))) },
        { "installMechanism", Value(std::string(wireName(product.installMechanism))) },
        { "installScope", Value(std::string(wireName(product.installScope))) },
        { "id", Value(std::move(id)) },
        { "url", Value("https://downloads.example.test/" + product.productId + ".deb") },
        { "sha256", Value(std::string(64, 'a')) },
        { "packageType", Value("deb") },
        { "size", Value(std::int64_t { 123456 }) },
        { "platformSignature", Value(Value::Object { { "identity", Value("Quarrow Works.") },
                                                     { "kind", Value("none") } }) },
    });
}

json::Value noUpdatePayload(InstalledProduct const& product)
{
    using json::Value;
    // Nonce and installation id are the constants from the header, so a payload made here matches
    // a batch from batch() and a request built from the same constants.
    return Value(Value::Object {
        { "domain", Value("quarrow.works.updates.v1") },
        { "requestNonce", Value(std::string(testNonce)) },
        { "installationId", Value(std::string(testInstallationId)) },
        { "channel", Value("stable") },
        { "productId", Value(product.productId) },
        { "installedVersion", Value(product.version) },
        { "platform", Value(std::string(wireName(product.platform))) },
        { "architecture", Value(std::string(wireName(product.architecture))) },
        { "format", Value(std::string(wireName(product.format))) },
        { "installMechanism", Value(std::string(wireName(product.installMechanism))) },
        { "installScope", Value(std::string(wireName(product.installScope))) },
        { "result", Value("no-update") },
        { "checkedAt", Value("2026-12-15T08:00:00Z") },
    });
}

json::Value updatePayload(InstalledProduct const& product, std::string availableVersion,
                          std::vector<json::Value> downloads)
{
    using json::Value;
    // An empty downloads list is replaced by one default download, so an update payload never
    // leaves here without a download.
    if (downloads.empty())
        downloads.push_back(download(product));
    auto payload = noUpdatePayload(product);
    auto& members = *payload.object();
    // The result member is rewritten where it stands instead of being appended, so the payload
    // does not end up with two result members.
    for (auto& m : members)
        if (m.first == "result")
            m.second = Value("update-available");
    members.emplace_back("availableVersion", Value(std::move(availableVersion)));
    members.emplace_back("minimumUpdaterVersion", Value("0.1.0"));
    members.emplace_back("withdrawal", Value(Value::Object { { "state", Value("active") } }));
    members.emplace_back("downloads", Value(std::move(downloads)));
    members.emplace_back("publishedAt", Value("2026-12-14T12:00:00Z"));
    members.emplace_back("releaseNotes", Value("Fixes."));
    return payload;
}

json::Value signedMember(std::string type, json::Value payload, UpdateSigner const& signer)
{
    using json::Value;
    // The empty signature object holds its place, so the set in resign replaces it where it is
    // instead of appending it after signedPayload.
    Value member(Value::Object {
        { "schema", Value("quarrow.works.update-manifest.v1") },
        { "type", Value(std::move(type)) },
        { "signedPayload", std::move(payload) },
        { "signature", Value(Value::Object {}) },
    });
    resign(member, signer);
    return member;
}

json::Value noUpdateMember(InstalledProduct const& product, UpdateSigner const& signer)
{
    return signedMember("no-update", noUpdatePayload(product), signer);
}

json::Value updateMember(InstalledProduct const& product, UpdateSigner const& signer)
{
    return signedMember("update-available", updatePayload(product), signer);
}

void resign(json::Value& member, UpdateSigner const& signer)
{
    using json::Value;
    // The signed message is the payload's canonical text followed by one line feed; without the
    // line feed the signature covers other bytes.
    auto const message = text(at(member, { "signedPayload" })) + "\n";
    set(member, {}, "signature", Value(Value::Object {
        { "keyId", Value(signer.keyId()) },
        { "algorithm", Value("Ed25519") },
        { "value", Value(signer.signatureText(std::as_bytes(std::span(message.data(), message.size())))) },
    }));
}

json::Value batch(std::vector<json::Value> members)
{
    using json::Value;
    return Value(Value::Object {
        { "schema", Value("quarrow.works.update-manifest.v1") },
        { "type", Value("update-batch") },
        { "domain", Value("quarrow.works.updates.v1") },
        { "requestNonce", Value(std::string(testNonce)) },
        { "installationId", Value(std::string(testInstallationId)) },
        { "generatedAt", Value("2026-12-15T08:00:00Z") },
        { "members", Value(std::move(members)) },
    });
}

std::string text(json::Value const& value)
{
    return json::canonical(value);
}

std::vector<std::byte> bytes(std::string_view text)
{
    auto const b = std::as_bytes(std::span(text.data(), text.size()));
    return { b.begin(), b.end() };
}

json::Value& at(json::Value& root, std::initializer_list<PathStep> path)
{
    json::Value* current = &root;
    // An empty path returns root itself; a name step needs an object and an index step needs an
    // array, and any mismatch throws.
    for (auto const& step : path)
    {
        json::Value* next = nullptr;
        if (auto const* name = std::get_if<std::string_view>(&step))
        {
            // The loop does not stop at the first match, so with duplicate names the last member
            // of that name is returned.
            if (auto* object = current->object())
                for (auto& m : *object)
                    if (m.first == *name)
                        next = &m.second;
        }
        else if (auto* array = current->array())
        {
            auto const index = std::get<std::size_t>(step);
            if (index < array->size())
                next = &(*array)[index];
        }
        if (next == nullptr)
            throw std::logic_error("path step not found");
        current = next;
    }
    return *current;
}

void set(json::Value& root, std::initializer_list<PathStep> path, std::string_view name, json::Value value)
{
    auto& object = objectAt(root, path);
    // Only the first member with this name is replaced before returning; a name that is not yet
    // there is appended at the end of the object.
    for (auto& m : object)
        if (m.first == name)
        {
            m.second = std::move(value);
            return;
        }
    object.emplace_back(std::string(name), std::move(value));
}

void erase(json::Value& root, std::initializer_list<PathStep> path, std::string_view name)
{
    auto& object = objectAt(root, path);
    // Unlike set, every member with this name is removed, and a missing name is no error.
    std::erase_if(object, [&](auto const& m) { return m.first == name; });
}

}

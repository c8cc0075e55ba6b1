#pragma once

#include "update/protocol/InstalledProduct.h"
#include "update/protocol/Json.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Test support: signs update documents the way the update web service does,
// from a fixed seed, and builds batches, members, payloads and downloads that
// tests then alter one value at a time.
namespace qw::update::testing {

class UpdateSigner
{
public:
    // The test deployment's key (TestUpdateKey.h).
    UpdateSigner();
    UpdateSigner(std::string keyId, std::array<unsigned char, 32> const& seed);

    std::string const& keyId() const { return id; }
    std::array<std::byte, 32> publicKey() const;
    std::string keyList() const;   // "<key id>:<64 hex digits>"

    std::array<std::byte, 64> sign(std::span<std::byte const> message) const;
    std::string signatureText(std::span<std::byte const> message) const;   // base64url, 86 characters

private:
    std::string id;
    std::array<unsigned char, 64> secretKey {};
    std::array<unsigned char, 32> publicKeyBytes {};
};

// The same 64 signature bytes written another way: the last of the 86
// base64url characters carries 2 bits of the signature and 4 unused ones,
// which a genuine signer leaves 0; this sets them.
std::string withUnusedBitsSet(std::string signatureText);

// A signer with another key, derived from a seed made of one repeated byte.
UpdateSigner otherSigner(std::string keyId, unsigned char seedByte);

inline constexpr std::string_view testNonce = "nonce-0123456789abcdefghijklmnopqrstuvwxyzA";   // 43 characters
inline constexpr std::string_view testInstallationId = "0123456789abcdef0123456789abcdef0123456789a";
inline constexpr std::string_view testUpdaterVersion = "0.1.0";

InstalledProduct product(std::string productId, std::string version = "1.0.0");

json::Value download(InstalledProduct const& product, std::string id = "package-1");

json::Value noUpdatePayload(InstalledProduct const& product);

json::Value updatePayload(InstalledProduct const& product, std::string availableVersion = "1.1.0",
                          std::vector<json::Value> downloads = {});

// A member of the given type signed over its payload's canonical text and a
// line feed.
json::Value signedMember(std::string type, json::Value payload, UpdateSigner const& signer);
json::Value noUpdateMember(InstalledProduct const& product, UpdateSigner const& signer);
json::Value updateMember(InstalledProduct const& product, UpdateSigner const& signer);

// Signs the member's payload again with signer (after a test changed it).
void resign(json::Value& member, UpdateSigner const& signer);

json::Value batch(std::vector<json::Value> members);

std::string text(json::Value const& value);   // canonical text
std::vector<std::byte> bytes(std::string_view text);

// A step into a value: a member name of an object or an index of an array.
using PathStep = std::variant<std::string_view, std::size_t>;

// The value at path (which must exist; a missing step fails the test with an
// exception).
json::Value& at(json::Value& root, std::initializer_list<PathStep> path);

// Sets member name of the object at path (added at the end when missing).
void set(json::Value& root, std::initializer_list<PathStep> path, std::string_view name, json::Value value);

// Removes member name of the object at path.
void erase(json::Value& root, std::initializer_list<PathStep> path, std::string_view name);

}

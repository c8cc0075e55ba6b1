#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

// One trusted update signing key: its id (1 to 128 characters, the first an
// ASCII letter or digit, the rest letters, digits, '-', '.' or '_') and its
// 32-byte Ed25519 public key.
struct UpdatePublicKey
{
    std::string keyId;
    std::array<std::byte, 32> publicKey {};

    bool operator==(UpdatePublicKey const&) const = default;
};

// The keys an updater trusts, sorted by key id (bytewise) and unique by id.
// It is built once and only read afterwards, so any number of threads may
// share it.
class UpdateKeyRing
{
public:
    // Takes the keys over and sorts them; throws std::invalid_argument
    // "duplicate update key ID" when two keys share an id.
    explicit UpdateKeyRing(std::vector<UpdatePublicKey> keys);

    std::vector<UpdatePublicKey> const& keys() const { return entries; }

    // The key whose id equals keyId byte for byte, or null.
    UpdatePublicKey const* find(std::string_view keyId) const;

private:
    std::vector<UpdatePublicKey> entries;
};

// Reads a key list text: entries "<key id>:<64 hex digits>" separated by ';'
// (no whitespace, no empty entry). Empty when any rule is broken, when an id
// repeats, or when an entry names the denied key id or the denied key.
[[nodiscard]] std::optional<UpdateKeyRing> parseUpdateKeyRing(std::string_view text);

// The one Ed25519 check every update signature goes through: true when
// signature is a valid detached signature of message under publicKey.
bool verifyEd25519(std::span<std::byte const> message,
                   std::span<std::byte const, 64> signature,
                   std::span<std::byte const, 32> publicKey);

// 64-bit FNV-1a over bytes; the key deny-list compares these digests.
std::uint64_t fnv1a64(std::span<std::byte const> bytes);

}

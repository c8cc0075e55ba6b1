#include "update/protocol/SignatureVerifier.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qw::update {

namespace {

// The deny-list: the FNV-1a digests of one key id and one public key that a
// key list may never name. The id is the all-zero placeholder of the
// production key id form, so a key list left at its template is refused; the
// key is the public key of the first Ed25519 test vector of RFC 8032, whose
// secret key is published.
constexpr std::uint64_t deniedKeyIdDigest = 0xb1e7c8364d7b82a5ULL;
constexpr std::uint64_t deniedPublicKeyDigest = 0x25a5fc4d63130eeeULL;

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool validKeyId(std::string_view id)
{
    if (id.empty() || id.size() > 128 || ! isAsciiAlnum(id.front()))
        return false;
    return std::all_of(id.begin() + 1, id.end(), [](char c) {
        return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_';
    });
}

std::optional<std::array<std::byte, 32>> readKeyDigits(std::string_view digits)
{
    std::array<std::byte, 32> key {};
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        auto const pair = digits.substr(i * 2, 2);
        unsigned value = 0;
        auto const [end, error] = std::from_chars(pair.data(), pair.data() + 2, value, 16);
        // from_chars accepts a leading '-' for signed types only and never '+',
        // so a pair is good exactly when both characters were consumed.
        if (error != std::errc {} || end != pair.data() + 2)
            return std::nullopt;
        key[i] = static_cast<std::byte>(value);
    }
    return key;
}

std::span<std::byte const> bytesOf(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

}

std::uint64_t fnv1a64(std::span<std::byte const> bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (auto const b : bytes)
    {
        hash ^= static_cast<std::uint8_t>(b);
        hash *= 1099511628211ULL;
    }
    return hash;
}

UpdateKeyRing::UpdateKeyRing(std::vector<UpdatePublicKey> keys)
    : entries(std::move(keys))
{
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) {
        // std::string compares as unsigned char through char_traits<char>.
        return a.keyId < b.keyId;
    });
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i - 1].keyId == entries[i].keyId)
            throw std::invalid_argument("duplicate update key ID");
}

UpdatePublicKey const* UpdateKeyRing::find(std::string_view keyId) const
{
    for (auto const& key : entries)
        if (key.keyId == keyId)
            return &key;
    return nullptr;
}

std::optional<UpdateKeyRing> parseUpdateKeyRing(std::string_view text)
{
    if (text.empty())
        return std::nullopt;

    std::vector<UpdatePublicKey> keys;
    std::size_t position = 0;
    for (;;)
    {
        auto const end = text.find(';', position);
        auto const entry = text.substr(position, end == std::string_view::npos ? std::string_view::npos
                                                                                : end - position);
        if (entry.empty())
            return std::nullopt;

        auto const colon = entry.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > 128 || entry.size() - colon != 65)
            return std::nullopt;

        auto const id = entry.substr(0, colon);
        if (! validKeyId(id))
            return std::nullopt;
        if (std::any_of(keys.begin(), keys.end(), [&](auto const& k) { return k.keyId == id; }))
            return std::nullopt;

        auto const key = readKeyDigits(entry.substr(colon + 1));
        if (! key)
            return std::nullopt;

        if (fnv1a64(bytesOf(id)) == deniedKeyIdDigest || fnv1a64(*key) == deniedPublicKeyDigest)
            return std::nullopt;

        keys.push_back({ std::string(id), *key });

        if (end == std::string_view::npos)
            break;
        position = end + 1;
    }

    try
    {
        return UpdateKeyRing(std::move(keys));
    }
    catch (std::invalid_argument const&)
    {
        return std::nullopt;
    }
}

bool verifyEd25519(std::span<std::byte const> message,
                   std::span<std::byte const, 64> signature,
                   std::span<std::byte const, 32> publicKey)
{
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(signature.data()),
                                       reinterpret_cast<unsigned char const*>(message.data()),
                                       message.size(),
                                       reinterpret_cast<unsigned char const*>(publicKey.data()))
           == 0;
}

}

/*
 * Tests the update key ring and the Ed25519 check beneath it. parseUpdateKeyRing reads an
 * "id:hex;id:hex" list into an UpdateKeyRing sorted by id, and refuses malformed, duplicate or
 * denied entries. The ring's constructor refuses duplicate ids on its own, and the deny list is
 * keyed through fnv1a64. verifyEd25519 is run on known vectors, on inputs changed by one byte or
 * one bit, and on signatures made by the UpdateSigner test helper.
 */
#include "update/protocol/SignatureVerifier.h"

#include "update/protocol/testing/UpdateSigner.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qw::update {
namespace {

// Two well-formed 64-digit keys; keyB's digits make byte 0 equal 0x01 and byte 31 equal 0xef,
// which the sorting test checks.
std::string const keyA = std::string(64, 'a');
std::string const keyB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Decodes hex with libsodium into a buffer of half the digit count, then cuts it to the bytes
// actually written, so an odd length or a non-hex digit leaves a shorter vector, which the callers
// catch through their size assertions.
std::vector<std::byte> fromHex(std::string_view hex)
{
    std::vector<std::byte> out(hex.size() / 2);
    std::size_t length = 0;
    sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, &length,
                   nullptr);
    out.resize(length);
    return out;
}

TEST(UpdateKeyList, FollowsItsGrammar)
{
    struct Case
    {
        char const* name;
        std::string text;
        bool accepted;
    };
    // Each case tests one grammar rule: ids of 1 to 128 characters where '-', '.' and '_' are
    // allowed but not first, exactly 64 hex digits per key, ';' only between entries, no
    // whitespace, and ids unique under a case-sensitive compare; the denied key, whose digits
    // match publicKey1 below, is refused under any id and in either case.
    Case const cases[] = {
        { "one entry with a one-letter id", "a:" + keyA, true },
        { "two entries", "a:" + keyA + ";b:" + keyB, true },
        { "id of 128 characters", std::string(128, 'k') + ":" + keyA, true },
        { "id of 129 characters", std::string(129, 'k') + ":" + keyA, false },
        { "id with every allowed character", "a-b.c_d:" + keyA, true },
        { "id beginning with '-'", "-a:" + keyA, false },
        { "id beginning with '.'", ".a:" + keyA, false },
        { "id beginning with '_'", "_a:" + keyA, false },
        { "id with a space", "a b:" + keyA, false },
        { "id with '+'", "a+b:" + keyA, false },
        { "empty id", ":" + keyA, false },
        { "63 key digits", "a:" + keyA.substr(1), false },
        { "65 key digits", "a:" + keyA + "a", false },
        { "a digit that is not hexadecimal", "a:" + keyA.substr(2) + "0g", false },
        { "a sign inside a digit pair", "a:+1" + keyA.substr(2), false },
        { "empty text", "", false },
        { "leading ';'", ";a:" + keyA, false },
        { "trailing ';'", "a:" + keyA + ";", false },
        { "two ';' in a row", "a:" + keyA + ";;b:" + keyB, false },
        { "entry without ':'", "a" + keyA, false },
        { "whitespace", "a:" + keyA + " ", false },
        { "the same id twice", "a:" + keyA + ";a:" + keyB, false },
        { "ids differing in case", "a:" + keyA + ";A:" + keyB, true },
        { "the denied key id", "qw-production-000000000000-00000000-update:" + keyA, false },
        { "the denied key under another id",
          "a:" + keyA + ";b:d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", false },
        { "the denied key in upper case", "b:D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", false },
    };
    for (auto const& c : cases)
    {
        // SCOPED_TRACE names the case in any failure message, since the loop would otherwise
        // report only the shared line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseUpdateKeyRing(c.text).has_value(), c.accepted);
    }
}

TEST(UpdateKeyList, ReadsKeysInEitherCaseAndSortsTheRing)
{
    // Ids sort bytewise, so "B" comes before "a" and "b"; the middle entry's upper-case digits
    // must read to the same bytes as lower-case ones.
    auto const ring = parseUpdateKeyRing("b:" + keyB + ";a:ABCDEF" + keyB.substr(6) + ";B:" + keyA);
    ASSERT_TRUE(ring);
    ASSERT_EQ(ring->keys().size(), 3u);
    EXPECT_EQ(ring->keys()[0].keyId, "B");
    EXPECT_EQ(ring->keys()[1].keyId, "a");
    EXPECT_EQ(ring->keys()[2].keyId, "b");
    auto const lower = parseUpdateKeyRing("a:abcdef" + keyB.substr(6));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->keys()[0].publicKey, ring->keys()[1].publicKey);
    EXPECT_EQ(ring->keys()[2].publicKey[0], std::byte { 0x01 });
    EXPECT_EQ(ring->keys()[2].publicKey[31], std::byte { 0xef });
    // find matches ids exactly and returns a pointer into the ring's own storage, so "A" finds
    // nothing even though "a" is present.
    EXPECT_EQ(ring->find("a"), &ring->keys()[1]);
    EXPECT_EQ(ring->find("A"), nullptr);
}

TEST(UpdateKeyRing, RefusesADuplicateIdFromAVector)
{
    UpdatePublicKey const key { "same", {} };
    try
    {
        // The constructor checks ids as well as the text parser does; here the third entry repeats
        // the first.
        UpdateKeyRing ring({ key, UpdatePublicKey { "other", {} }, key });
        FAIL() << "no exception";
    }
    catch (std::invalid_argument const& e)
    {
        EXPECT_STREQ(e.what(), "duplicate update key ID");
    }
}

TEST(UpdateKeyRing, DenyListUsesFnv1a)
{
    // An empty input yields the FNV-1a 64-bit offset basis because no byte is mixed in; the
    // one-byte case checks the xor-then-multiply step.
    EXPECT_EQ(fnv1a64({}), 14695981039346656037ULL);
    std::byte const a[] = { std::byte { 'a' } };
    EXPECT_EQ(fnv1a64(a), 0xaf63dc4c8601ec8cULL);
}

TEST(VerifyEd25519, AcceptsTheRfc8032VectorsAndNothingElse)
{
    // RFC 8032, section 7.1, tests 1 and 2.
    auto const publicKey1 = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto const signature1 = fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065"
                                    "224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    auto const publicKey2 = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    auto const signature2 = fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    std::vector<std::byte> const message2 { std::byte { 0x72 } };
    ASSERT_EQ(publicKey1.size(), 32u);
    ASSERT_EQ(signature1.size(), 64u);

    // Fixed-extent spans turn the vectors into the 64- and 32-byte arguments verifyEd25519 takes;
    // the size assertions above make sure data() holds that many bytes for the first pair.
    auto const check = [](std::vector<std::byte> const& message, std::vector<std::byte> const& signature,
                          std::vector<std::byte> const& key) {
        return verifyEd25519(message, std::span<std::byte const, 64>(signature.data(), 64),
                             std::span<std::byte const, 32>(key.data(), 32));
    };
    EXPECT_TRUE(check({}, signature1, publicKey1));
    EXPECT_TRUE(check(message2, signature2, publicKey2));

    // Each negative case keeps two of the three inputs genuine, so a refusal can come only from
    // the one that changed.
    EXPECT_FALSE(check(message2, signature1, publicKey1)) << "signature of another message";
    EXPECT_FALSE(check(message2, signature2, publicKey1)) << "right signature under another key";
    auto changed = message2;
    changed[0] ^= std::byte { 1 };
    EXPECT_FALSE(check(changed, signature2, publicKey2)) << "message with one byte changed";
    auto flipped = signature2;
    flipped[10] ^= std::byte { 0x80 };
    EXPECT_FALSE(check(message2, flipped, publicKey2)) << "signature with one bit changed";
}

TEST(VerifyEd25519, AcceptsTheTestSignersSignatures)
{
    testing::UpdateSigner const signer;
    auto const message = testing::bytes("message\n");
    auto const signature = signer.sign(message);
    auto const key = signer.publicKey();
    EXPECT_TRUE(verifyEd25519(message, signature, key));
    // A signer from otherSigner has a different key pair, so the test signer's signature must not
    // hold under its key.
    auto const other = testing::otherSigner("other", 7).publicKey();
    EXPECT_FALSE(verifyEd25519(message, signature, other));
}

}
}

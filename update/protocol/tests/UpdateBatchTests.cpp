/*
 * Tests parseVerifiedBatch on whole signed batches. BatchFixture builds a canonical batch with an
 * update member for aloft and a no-update member for halide. Its helpers change a payload or
 * download value and sign the member again, so that only the intended rule fails. The tests check
 * the package chosen from the genuine batch, variations that must still verify, and faults that
 * must each give a set status code with no updates; the last test covers ReleaseVersion parsing
 * and ordering.
 */
#include "update/protocol/UpdateManifest.h"

#include "update/protocol/testing/UpdateSigner.h"

#include <gtest/gtest.h>

#include <functional>

namespace qw::update {
namespace {

namespace t = qw::update::testing;
using json::Value;

// Two installed products: "aloft" gets an update, "halide" has none.
struct BatchFixture
{
    // The ring holds only this signer's key; `installed` copies the two products, so changing
    // f.installed leaves the aloft and halide fields as they were.
    t::UpdateSigner signer;
    UpdateKeyRing ring = *parseUpdateKeyRing(signer.keyList());
    InstalledProduct aloft = t::product("aloft", "1.0.0");
    InstalledProduct halide = t::product("halide", "2.0.0");
    std::vector<InstalledProduct> installed { aloft, halide };

    // Builds a fresh batch on each call, so cases never share a changed value.
    Value batch() const
    {
        return t::batch({ t::updateMember(aloft, signer), t::noUpdateMember(halide, signer) });
    }

    // The updater version defaults to the shared test one; a case can pass another to test the
    // check on the updater's own version.
    VerifiedBatch verify(std::string const& text, std::string_view updaterVersion = t::testUpdaterVersion) const
    {
        return parseVerifiedBatch(t::bytes(text), ring, installed, t::testNonce, t::testInstallationId, updaterVersion);
    }

    // Changes a value of member i's payload and signs the member again.
    void setPayload(Value& b, std::size_t i, std::string_view name, Value value) const
    {
        // Changing member i's payload breaks its signature, so the member is signed again to keep
        // the signature check from being the first fault.
        t::set(b, { "members", i, "signedPayload" }, name, std::move(value));
        t::resign(t::at(b, { "members", i }), signer);
    }

    // Signs member i again, varying its unexamined "checkedAt", until its
    // signature text holds `wanted`; returns that text.
    std::string signatureHolding(Value& b, std::size_t i, char wanted) const
    {
        // Each new checkedAt gives a new payload and so a new signature text; the loop ends only
        // when `wanted` appears, which the '-' and '_' cases need so they have a character to
        // replace.
        for (int n = 0;; ++n)
        {
            auto const value = *t::at(b, { "members", i, "signature", "value" }).string();
            if (value.find(wanted) != std::string::npos)
                return value;
            setPayload(b, i, "checkedAt", Value("2026-11-01T00:00:00Z #" + std::to_string(n)));
        }
    }

    // Only member 0, aloft's update, has downloads; `download` picks which entry of its list is
    // changed.
    void setDownload(Value& b, std::string_view name, Value value, std::size_t download = 0) const
    {
        t::set(b, { "members", std::size_t { 0 }, "signedPayload", "downloads", download }, name, std::move(value));
        t::resign(t::at(b, { "members", std::size_t { 0 } }), signer);
    }
};

// Throws instead of returning the text unchanged, so a fixture whose text no longer holds `from`
// fails loudly instead of quietly testing a genuine batch.
std::string replaceFirst(std::string text, std::string const& from, std::string const& to)
{
    auto const at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("fixture text not found: " + from);
    return text.replace(at, from.size(), to);
}

// A batch of exactly `size` bytes: the canonical text padded with trailing
// whitespace.
std::string padded(std::string text, std::size_t size)
{
    text.append(size - text.size(), ' ');
    return text;
}

TEST(SignedUpdateBatch, SelectsOneDownloadPerUpdatedProduct)
{
    BatchFixture const f;
    // The genuine batch yields one update, for aloft; halide's no-update member adds nothing.
    auto const result = f.verify(t::text(f.batch()));
    ASSERT_EQ(result.status, BatchStatus::verified);
    ASSERT_EQ(result.updates.size(), 1u);
    auto const& update = result.updates[0];
    EXPECT_EQ(update.productId, "aloft");
    EXPECT_EQ(update.installedVersion, "1.0.0");
    EXPECT_EQ(update.availableVersion, "1.1.0");
    auto const& package = update.package;
    EXPECT_EQ(package.id, "package-1");
    EXPECT_EQ(package.url, "https://downloads.example.test/aloft.deb");
    EXPECT_EQ(package.sha256, std::string(64, 'a'));
    EXPECT_EQ(package.platformSignature, "Quarrow Works.");
    EXPECT_EQ(package.inventorySha256, "");
    EXPECT_EQ(package.packageType, PackageType::deb);
    EXPECT_EQ(package.size, 123456u);
    EXPECT_EQ(package.installScope, InstallScope::user);
    EXPECT_EQ(package.productIds, std::vector<std::string> { "aloft" });
    auto b = f.batch();
    // The expected evidence is member 0's canonical text plus one line feed, rebuilt from a second
    // batch that the fixture builds and signs the same way.
    auto const evidence = t::text(t::at(b, { "members", std::size_t { 0 } })) + "\n";
    EXPECT_EQ(package.evidence, t::bytes(evidence));
}

TEST(SignedUpdateBatch, AcceptsWhatTheFormatAllows)
{
    // Not const, because some cases change f.installed; the loop sets it back after each case.
    BatchFixture f;
    using Mutation = std::function<std::string(Value&)>;
    struct Case
    {
        char const* name;
        Mutation mutate;
    };
    auto const canonical = [](Value& b) { return t::text(b); };
    // Each case changes a genuine batch in a way the format allows, so the batch must still
    // verify; 131072 bytes is the largest batch accepted, one fewer than the refused case below.
    Case const cases[] = {
        { "a batch of exactly 131072 bytes", [&](Value& b) { return padded(t::text(b), 131072); } },
        { "payload keys reordered and whitespace added, signature unchanged",
          [&](Value& b) {
              // Reverses halide's payload members and writes the batch across several lines with
              // extra whitespace, without signing again; the batch still verifies, so the reader,
              // unlike the evidence parser, does not need the canonical text as written.
              auto& payload = *t::at(b, { "members", std::size_t { 1 }, "signedPayload" }).object();
              std::reverse(payload.begin(), payload.end());
              return replaceFirst(json::multiLine(b), "\"channel\": ", "\"channel\" :\n\t ");
          } },
        { "every product without an update",
          [&](Value& b) {
              // With both members no-update, the batch verifies and its update list is empty.
              t::at(b, { "members", std::size_t { 0 } }) = t::noUpdateMember(f.aloft, f.signer);
              return t::text(b);
          } },
        { "minimum updater version equal to the updater's",
          [&](Value& b) { f.setPayload(b, 0, "minimumUpdaterVersion", Value("0.1.0")); return canonical(b); } },
        { "release notes with non-ASCII text",
          [&](Value& b) {
              // Multi-byte UTF-8 in a payload value is valid and passes the UTF-8 check.
              f.setPayload(b, 0, "releaseNotes", Value("It\xE2\x80\x99s caf\xC3\xA9 time \xF0\x9F\x8E\x89"));
              return canonical(b);
          } },
        { "unexamined members of any type",
          [&](Value& b) {
              // releaseNotes, checkedAt and generatedAt are not examined beyond being present, so
              // an array, an empty object and false all pass.
              f.setPayload(b, 0, "releaseNotes", Value(Value::Array { Value(1.5), Value() }));
              f.setPayload(b, 0, "checkedAt", Value(Value::Object {}));
              t::set(b, {}, "generatedAt", Value(false));
              return canonical(b);
          } },
        { "a url of just https://", [&](Value& b) { f.setDownload(b, "url", Value("https://")); return canonical(b); } },
        { "a size of 3000000000",
          [&](Value& b) { f.setDownload(b, "size", Value(std::int64_t { 3000000000 })); return canonical(b); } },
        { "an inventory digest of 64 characters",
          [&](Value& b) { f.setDownload(b, "inventorySha256", Value(std::string(64, 'b'))); return canonical(b); } },
        { "a non-matching download with a bad url passed over",
          [&](Value& b) {
              // A macos download is put first with an ftp url; its url is not checked because it
              // does not match the installed product, but the twelfth-member case below shows that
              // such entries still have their members checked.
              auto other = t::download(f.aloft, "macos");
              t::set(other, {}, "platform", Value("macos"));
              t::set(other, {}, "url", Value("ftp://x"));
              // A copy of the list is edited and written back through setPayload, so the member is
              // signed again.
              auto downloads = *t::at(b, { "members", std::size_t { 0 }, "signedPayload", "downloads" }).array();
              downloads.insert(downloads.begin(), other);
              f.setPayload(b, 0, "downloads", Value(downloads));
              return canonical(b);
          } },
        { "1.10.0 is newer than 1.9.9",
          [&](Value& b) {
              // The installed product and the payload both change to 1.9.9 so the installed check
              // passes; 1.10.0 is newer because runs compare as numbers, 10 above 9.
              f.installed[0].version = "1.9.9";
              f.setPayload(b, 0, "installedVersion", Value("1.9.9"));
              f.setPayload(b, 0, "availableVersion", Value("1.10.0"));
              return canonical(b);
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = f.batch();
        auto const text = c.mutate(b);
        EXPECT_EQ(f.verify(text).status, BatchStatus::verified);
        // Restores aloft's installed version after the cases that change it.
        f.installed[0].version = "1.0.0";
    }
}

TEST(SignedUpdateBatch, RefusesWithTheCodeOfTheFirstFault)
{
    BatchFixture f;
    using Mutation = std::function<std::string(Value&)>;
    struct Case
    {
        char const* name;
        Mutation mutate;
        std::int32_t code;
        std::string_view updaterVersion = t::testUpdaterVersion;
    };
    auto const member = [](std::size_t i) { return std::size_t { i }; };
    // Returns a reference to member 0's downloads; the cases copy it and write the copy back
    // through setPayload so the member is signed again.
    auto const downloads = [&](Value& b) -> Value::Array& {
        return *t::at(b, { "members", member(0), "signedPayload", "downloads" }).array();
    };

    Case const cases[] = {
        // 1: size
        { "a batch of 131073 bytes", [&](Value& b) { return padded(t::text(b), 131073); }, 1 },
        { "a member whose canonical text is over 65535 bytes",
          [&](Value& b) { f.setPayload(b, 0, "releaseNotes", Value(std::string(66000, 'x'))); return t::text(b); }, 1 },
        // 2: UTF-8
        { "invalid UTF-8", [&](Value& b) { return replaceFirst(t::text(b), "Fixes.", "Fixes\xC0\x80"); }, 2 },
        // 3: shape, reader, structure
        { "cut-off text", [&](Value& b) { auto s = t::text(b); return s.substr(0, s.size() - 1); }, 3 },
        { "unknown escape", [&](Value& b) { return replaceFirst(t::text(b), "Fixes.", "Fixes\\q"); }, 3 },
        { "members not an array", [&](Value& b) { t::set(b, {}, "members", Value("x")); return t::text(b); }, 3 },
        { "no members", [&](Value& b) { t::set(b, {}, "members", Value(Value::Array {})); return t::text(b); }, 3 },
        { "65 members",
          [&](Value& b) {
              // 65 copies of halide's no-update member exceed the member limit; these duplicates
              // alone would give 12, so the expected 3 shows structure is checked first.
              t::set(b, {}, "members", Value(Value::Array(65, t::noUpdateMember(f.halide, f.signer))));
              return t::text(b);
          },
          3 },
        { "signed payload not an object",
          [&](Value& b) {
              // Replacing the payload with a string and signing again leaves the signature valid,
              // so the shape fault is the one reported.
              t::set(b, { "members", member(1) }, "signedPayload", Value("text"));
              t::resign(t::at(b, { "members", member(1) }), f.signer);
              return t::text(b);
          },
          3 },
        { "payload with an extra member",
          [&](Value& b) { f.setPayload(b, 1, "extra", Value(1)); return t::text(b); }, 3 },
        { "no-update payload with update members",
          [&](Value& b) { f.setPayload(b, 1, "availableVersion", Value("2.1.0")); return t::text(b); }, 3 },
        { "update payload without release notes",
          [&](Value& b) {
              // releaseNotes must be present in an update payload even though its value is not
              // examined; the member is signed again so only the missing key fails.
              t::erase(b, { "members", member(0), "signedPayload" }, "releaseNotes");
              t::resign(t::at(b, { "members", member(0) }), f.signer);
              return t::text(b);
          },
          3 },
        { "product id a number", [&](Value& b) { f.setPayload(b, 0, "productId", Value(5)); return t::text(b); }, 3 },
        { "installed version a number",
          [&](Value& b) { f.setPayload(b, 1, "installedVersion", Value(2)); return t::text(b); }, 3 },
        { "available version a number",
          [&](Value& b) { f.setPayload(b, 0, "availableVersion", Value(2)); return t::text(b); }, 3 },
        { "minimum updater version missing its string",
          [&](Value& b) { f.setPayload(b, 0, "minimumUpdaterVersion", Value()); return t::text(b); }, 3 },
        // 4: duplicate keys
        { "a duplicate key in the batch",
          [&](Value& b) { return replaceFirst(t::text(b), "{\"domain\"", "{\"type\":\"x\",\"domain\""); }, 4 },
        { "a duplicate key written as an escape in a payload",
          [&](Value& b) { return replaceFirst(t::text(b), "\"channel\":", "\"\\u0063hannel\":\"x\",\"channel\":"); }, 4 },
        // 5: batch and member envelope
        { "batch not an object", [&](Value&) { return std::string("[1]"); }, 5 },
        { "batch with an eighth member", [&](Value& b) { t::set(b, {}, "extra", Value(1)); return t::text(b); }, 5 },
        { "batch without generatedAt", [&](Value& b) { t::erase(b, {}, "generatedAt"); return t::text(b); }, 5 },
        { "batch schema wrong", [&](Value& b) { t::set(b, {}, "schema", Value("v2")); return t::text(b); }, 5 },
        { "batch type wrong", [&](Value& b) { t::set(b, {}, "type", Value("update-check-request")); return t::text(b); }, 5 },
        { "member not an object", [&](Value& b) { t::at(b, { "members", member(1) }) = Value(1); return t::text(b); }, 5 },
        { "member with a fifth member",
          [&](Value& b) { t::set(b, { "members", member(1) }, "extra", Value(1)); return t::text(b); }, 5 },
        { "member schema wrong",
          [&](Value& b) { t::set(b, { "members", member(1) }, "schema", Value(1)); return t::text(b); }, 5 },
        // 6: domain
        { "batch domain wrong", [&](Value& b) { t::set(b, {}, "domain", Value("x")); return t::text(b); }, 6 },
        { "payload domain wrong", [&](Value& b) { f.setPayload(b, 1, "domain", Value("x")); return t::text(b); }, 6 },
        // 7: identifiers of the request
        { "batch nonce differs",
          [&](Value& b) { t::set(b, {}, "requestNonce", Value(std::string(43, 'n'))); return t::text(b); }, 7 },
        { "batch nonce a number", [&](Value& b) { t::set(b, {}, "requestNonce", Value(1)); return t::text(b); }, 7 },
        { "batch installation id differs by length",
          [&](Value& b) {
              // The id differs from the expected one only by an extra final character, so the
              // comparison must cover the whole length.
              t::set(b, {}, "installationId", Value(std::string(t::testInstallationId) + "x"));
              return t::text(b);
          },
          7 },
        { "payload nonce differs although the batch's matched",
          [&](Value& b) { f.setPayload(b, 1, "requestNonce", Value(std::string(43, 'n'))); return t::text(b); }, 7 },
        { "payload installation id differs",
          [&](Value& b) { f.setPayload(b, 0, "installationId", Value(std::string(43, 'i'))); return t::text(b); }, 7 },
        // 8: installed products
        { "product not installed",
          [&](Value& b) { f.setPayload(b, 1, "productId", Value("vellum")); return t::text(b); }, 8 },
        { "installed version differs",
          [&](Value& b) { f.setPayload(b, 1, "installedVersion", Value("2.0.1")); return t::text(b); }, 8 },
        { "platform differs", [&](Value& b) { f.setPayload(b, 1, "platform", Value("macos")); return t::text(b); }, 8 },
        { "install scope differs",
          [&](Value& b) { f.setPayload(b, 0, "installScope", Value("system")); return t::text(b); }, 8 },
        { "install mechanism not a string",
          [&](Value& b) { f.setPayload(b, 0, "installMechanism", Value(0)); return t::text(b); }, 8 },
        { "an installed product without a member",
          [&](Value& b) { t::at(b, { "members" }).array()->pop_back(); return t::text(b); }, 8 },
        // 9: key id
        { "key id not in the ring",
          [&](Value& b) {
              // Signing with another signer puts a key id that is not in the ring into the member,
              // with an otherwise well-formed signature.
              t::resign(t::at(b, { "members", member(1) }), t::otherSigner("another-key", 3));
              return t::text(b);
          },
          9 },
        { "key id a number",
          [&](Value& b) { t::set(b, { "members", member(1), "signature" }, "keyId", Value(1)); return t::text(b); }, 9 },
        // 10: signature
        { "algorithm in lower case",
          [&](Value& b) {
              // The algorithm name is compared exactly, so lower case is refused.
              t::set(b, { "members", member(1), "signature" }, "algorithm", Value("ed25519"));
              return t::text(b);
          },
          10 },
        { "signature object with an extra member",
          [&](Value& b) { t::set(b, { "members", member(1), "signature" }, "x", Value(1)); return t::text(b); }, 10 },
        { "signature not an object",
          [&](Value& b) { t::set(b, { "members", member(1) }, "signature", Value("x")); return t::text(b); }, 10 },
        { "value of 85 characters",
          [&](Value& b) {
              // A genuine signature text has 86 characters; cutting it to 85 leaves too few for 64
              // bytes.
              auto& v = t::at(b, { "members", member(1), "signature", "value" });
              v = Value(v.string()->substr(0, 85));
              return t::text(b);
          },
          10 },
        { "value of 87 characters",
          [&](Value& b) {
              // 87 characters are one too many for the 64-byte signature.
              auto& v = t::at(b, { "members", member(1), "signature", "value" });
              v = Value(*v.string() + "A");
              return t::text(b);
          },
          10 },
        // The next three give the same 64 bytes as the genuine text, so only
        // the rules on the text itself refuse them.
        { "value with '+' in place of '-'",
          [&](Value& b) {
              // Picks a signature holding '-' so that swapping in '+' gives the standard base64
              // spelling of the same bytes; only the rule on the alphabet can refuse it.
              auto const value = f.signatureHolding(b, 1, '-');
              t::set(b, { "members", member(1), "signature" }, "value", Value(replaceFirst(value, "-", "+")));
              return t::text(b);
          },
          10 },
        { "value with '/' in place of '_'",
          [&](Value& b) {
              // The same swap for '_' and '/', the other character in which the two base64
              // alphabets differ.
              auto const value = f.signatureHolding(b, 1, '_');
              t::set(b, { "members", member(1), "signature" }, "value", Value(replaceFirst(value, "_", "/")));
              return t::text(b);
          },
          10 },
        { "value whose last character has its unused bits set",
          [&](Value& b) {
              // Setting the unused low bits of the last character keeps the decoded bytes; the
              // text must have them clear.
              auto& v = t::at(b, { "members", member(1), "signature", "value" });
              v = Value(t::withUnusedBitsSet(*v.string()));
              return t::text(b);
          },
          10 },
        { "value with '='",
          [&](Value& b) {
              // Putting '=' in place of the last character keeps the length at 86, but padding is
              // refused.
              auto& v = t::at(b, { "members", member(1), "signature", "value" });
              v = Value(v.string()->substr(0, 85) + "=");
              return t::text(b);
          },
          10 },
        { "signature over the payload without the final line feed",
          [&](Value& b) {
              // Signs the payload's canonical text without a line feed; its refusal shows the
              // signed message is that text followed by one line feed.
              auto const message = t::text(t::at(b, { "members", member(1), "signedPayload" }));
              t::set(b, { "members", member(1), "signature" }, "value",
                     Value(f.signer.signatureText(std::as_bytes(std::span(message.data(), message.size())))));
              return t::text(b);
          },
          10 },
        { "payload changed after signing",
          [&](Value& b) {
              // Changing checkedAt without signing again breaks the signature, so the signature
              // covers this value even though it is not examined.
              t::set(b, { "members", member(1), "signedPayload" }, "checkedAt", Value("later"));
              return t::text(b);
          },
          10 },
        // 11: content
        { "updater version not a release version", [&](Value& b) { return t::text(b); }, 11, "0.1" },
        { "channel not stable", [&](Value& b) { f.setPayload(b, 1, "channel", Value("beta")); return t::text(b); }, 11 },
        { "member type unknown",
          [&](Value& b) {
              // An unknown member type is a content fault (11), while a wrong member shape gives
              // 5.
              t::set(b, { "members", member(1) }, "type", Value("withdrawn"));
              return t::text(b);
          },
          11 },
        { "member type a number",
          [&](Value& b) { t::set(b, { "members", member(1) }, "type", Value(1)); return t::text(b); }, 11 },
        { "result differs from the type",
          [&](Value& b) { f.setPayload(b, 0, "result", Value("no-update")); return t::text(b); }, 11 },
        { "available version not a release version",
          [&](Value& b) { f.setPayload(b, 0, "availableVersion", Value("1.1")); return t::text(b); }, 11 },
        { "available version equal to the installed one",
          [&](Value& b) { f.setPayload(b, 0, "availableVersion", Value("1.0.0")); return t::text(b); }, 11 },
        { "available version older",
          [&](Value& b) { f.setPayload(b, 0, "availableVersion", Value("0.9.9")); return t::text(b); }, 11 },
        { "updater too old for the update",
          [&](Value& b) { f.setPayload(b, 0, "minimumUpdaterVersion", Value("0.1.1")); return t::text(b); }, 11 },
        { "withdrawal not active",
          [&](Value& b) {
              // A withdrawal must be an object whose only member is state "active": another state
              // or an extra member is refused.
              f.setPayload(b, 0, "withdrawal", Value(Value::Object { { "state", Value("withdrawn") } }));
              return t::text(b);
          },
          11 },
        { "withdrawal with an extra member",
          [&](Value& b) {
              f.setPayload(b, 0, "withdrawal",
                           Value(Value::Object { { "state", Value("active") }, { "reason", Value("") } }));
              return t::text(b);
          },
          11 },
        { "no downloads",
          [&](Value& b) { f.setPayload(b, 0, "downloads", Value(Value::Array {})); return t::text(b); }, 11 },
        { "17 downloads",
          [&](Value& b) {
              // Sixteen non-matching windows downloads plus one matching download make 17; one
              // match exists, so only the count of 16 can fail.
              auto other = t::download(f.aloft);
              t::set(other, {}, "platform", Value("windows"));
              Value::Array many(16, other);
              many.push_back(t::download(f.aloft));
              f.setPayload(b, 0, "downloads", Value(many));
              return t::text(b);
          },
          11 },
        { "a download not an object",
          [&](Value& b) {
              // A non-object entry after the matching download is refused, so every entry is
              // checked, not just the match.
              auto list = downloads(b);
              list.push_back(Value(1));
              f.setPayload(b, 0, "downloads", Value(list));
              return t::text(b);
          },
          11 },
        { "a non-matching download with a twelfth member",
          [&](Value& b) {
              // A non-matching download with an extra member is refused, although its url would
              // not have been checked.
              auto other = t::download(f.aloft);
              t::set(other, {}, "platform", Value("windows"));
              t::set(other, {}, "signature", Value("x"));
              auto list = downloads(b);
              list.push_back(other);
              f.setPayload(b, 0, "downloads", Value(list));
              return t::text(b);
          },
          11 },
        { "size 0", [&](Value& b) { f.setDownload(b, "size", Value(0)); return t::text(b); }, 11 },
        { "size -1", [&](Value& b) { f.setDownload(b, "size", Value(-1)); return t::text(b); }, 11 },
        { "size 1.5", [&](Value& b) { f.setDownload(b, "size", Value(1.5)); return t::text(b); }, 11 },
        { "size as text", [&](Value& b) { f.setDownload(b, "size", Value("100")); return t::text(b); }, 11 },
        { "plain http url",
          [&](Value& b) { f.setDownload(b, "url", Value("http://downloads.example.test/a.deb")); return t::text(b); }, 11 },
        { "url shorter than https://", [&](Value& b) { f.setDownload(b, "url", Value("https:/")); return t::text(b); }, 11 },
        { "sha256 of 63 characters",
          [&](Value& b) { f.setDownload(b, "sha256", Value(std::string(63, 'a'))); return t::text(b); }, 11 },
        { "inventory digest of 63 characters",
          [&](Value& b) { f.setDownload(b, "inventorySha256", Value(std::string(63, 'a'))); return t::text(b); }, 11 },
        { "unknown package type", [&](Value& b) { f.setDownload(b, "packageType", Value("zip")); return t::text(b); }, 11 },
        { "download id a number", [&](Value& b) { f.setDownload(b, "id", Value(1)); return t::text(b); }, 11 },
        { "platform signature without identity",
          [&](Value& b) {
              // A platform signature object without an identity member is refused.
              f.setDownload(b, "platformSignature", Value(Value::Object { { "kind", Value("x") } }));
              return t::text(b);
          },
          11 },
        { "no matching download",
          [&](Value& b) { f.setDownload(b, "installScope", Value("system")); return t::text(b); }, 11 },
        { "installed version 01.0.0 in an update member",
          [&](Value& b) {
              // The 01.0.0 text that a no-update member accepts (see the next test) is refused in
              // an update member, where the installed version must be a release version to compare
              // against.
              f.installed[0].version = "01.0.0";
              f.setPayload(b, 0, "installedVersion", Value("01.0.0"));
              return t::text(b);
          },
          11 },
        { "a first matching download with a bad value before a second match",
          [&](Value& b) {
              // The first match has size 0, which gives 11 before the second match could give 12
              // as a duplicate.
              auto bad = t::download(f.aloft);
              t::set(bad, {}, "size", Value(0));
              f.setPayload(b, 0, "downloads", Value(Value::Array { bad, t::download(f.aloft) }));
              return t::text(b);
          },
          11 },
        // 12: duplicates
        { "two matching downloads",
          [&](Value& b) {
              // Both downloads match aloft's platform and scope; selection needs exactly one.
              f.setPayload(b, 0, "downloads", Value(Value::Array { t::download(f.aloft), t::download(f.aloft, "b") }));
              return t::text(b);
          },
          12 },
        { "a product in two members",
          [&](Value& b) {
              // Appending a second halide no-update member lists that product twice.
              t::at(b, { "members" }).array()->push_back(t::noUpdateMember(f.halide, f.signer));
              return t::text(b);
          },
          12 },
        { "a product in two no-update members",
          [&](Value& b) {
              // Member 0 becomes a second halide member and leaves aloft without one; that alone
              // gives 8, yet 12 is expected, so duplicate products are found before missing ones.
              t::at(b, { "members", member(0) }) = t::noUpdateMember(f.halide, f.signer);
              return t::text(b);
          },
          12 },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = f.batch();
        auto const text = c.mutate(b);
        auto const result = f.verify(text, c.updaterVersion);
        // The status enumerators carry the code numbers and are compared as integers; every
        // refusal must also leave the update list empty.
        EXPECT_EQ(static_cast<std::int32_t>(result.status), c.code);
        EXPECT_TRUE(result.updates.empty());
        // Restores the version that a few cases change.
        f.installed[0].version = "1.0.0";
    }
}

TEST(SignedUpdateBatch, AcceptsAnyInstalledVersionTextInANoUpdateMember)
{
    BatchFixture f;
    // The installed product must carry the same text, or the installed-version check would give 8;
    // in a no-update member the text need not be a release version.
    f.installed[1].version = "01.0.0";
    auto b = f.batch();
    f.setPayload(b, 1, "installedVersion", Value("01.0.0"));
    EXPECT_EQ(f.verify(t::text(b)).status, BatchStatus::verified);
}

TEST(ReleaseVersion, ReadsThreeDecimalRuns)
{
    struct Case
    {
        char const* text;
        bool ok;
        ReleaseVersion value;
    };
    // Each run is decimal with no sign or leading zero and at most 2147483647; there are exactly
    // three runs joined by single dots.
    Case const cases[] = {
        { "0.1.0", true, { 0, 1, 0 } },
        { "10.0.3", true, { 10, 0, 3 } },
        { "2147483647.0.2147483647", true, { 2147483647, 0, 2147483647 } },
        { "2147483648.0.0", false, {} },
        { "1.02.3", false, {} },
        { "1.2", false, {} },
        { "1.2.3.4", false, {} },
        { "v1.2.3", false, {} },
        { "1..2", false, {} },
        { ".1.2", false, {} },
        { "1.2.", false, {} },
        { "1.2.-3", false, {} },
        { "", false, {} },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        // ok starts as the opposite of the expected result, so the check shows that version sets
        // it in both directions.
        bool ok = ! c.ok;
        auto const v = version(c.text, ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok)
        {
            // The value is compared only when reading succeeded.
            EXPECT_EQ(v, c.value);
        }
    }
    bool ok = false;
    // Versions compare run by run as numbers, so 10 beats 9 in the second run despite sorting
    // lower as text.
    EXPECT_LT(version("1.9.9", ok), version("1.10.0", ok));
}

}
}

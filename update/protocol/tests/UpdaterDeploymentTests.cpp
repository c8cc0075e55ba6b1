/*
 * Tests parseUpdaterDeployment, which turns a service URL, a key list and an updater version into
 * a deployment with a status. A table of cases fixes which inputs each check accepts, and which
 * status wins when several inputs are bad. A second test parses the values built into this
 * configuration and checks that they trust the test signer's key. Every result keeps the URL and
 * version exactly as given, and it carries keys only when the status is 0.
 */
#include "update/protocol/UpdaterDeployment.h"

#include "update/protocol/testing/UpdateSigner.h"

#include <gtest/gtest.h>

namespace qw::update {
namespace {

// A key list the parser accepts. Every case uses it except the empty list and the one with a
// trailing ';' added.
std::string const keys = "qw-production-123456789012-20261215-update:" + std::string(64, 'b');
std::string const url = "https://updates.example.test/production/v1/update-check";

TEST(UpdaterDeployment, ChecksUrlVersionAndKeysInOrder)
{
    struct Case
    {
        char const* name;
        std::string url;
        std::string keys;
        std::string version;
        std::int32_t status;
    };
    Case const cases[] = {
        { "usable", url, keys, "0.1.0", 0 },
        { "empty key list", url, "", "0.1.0", 1 },
        { "empty URL even with a bad version", "", keys, "0.1", 1 },
        { "http scheme", "http://updates.example.test/production/v1/update-check", keys, "0.1.0", 2 },
        { "upper-case scheme", "HTTPS://updates.example.test/production/v1/update-check", keys, "0.1.0", 2 },
        { "bare scheme", "https://", keys, "0.1.0", 2 },
        { "empty authority", "https:///production/v1/update-check", keys, "0.1.0", 2 },
        { "user information", "https://user@updates.example.test/production/v1/update-check", keys, "0.1.0", 2 },
        { "'@' in the path", "https://updates.example.test/a@b", keys, "0.1.0", 2 },
        { "fragment", "https://updates.example.test/production/v1/update-check#x", keys, "0.1.0", 2 },
        { "space", "https://updates.example.test/production v1", keys, "0.1.0", 2 },
        { "tab", "https://updates.example.test/\tx", keys, "0.1.0", 2 },
        { "query passes", "https://updates.example.test/production/v1/update-check?x=1", keys, "0.1.0", 0 },
        { "other control bytes pass", "https://updates.example.test/\x01\x7f\xc3\xa9", keys, "0.1.0", 0 },
        { "authority beginning with '.'", "https://.example.test/x", keys, "0.1.0", 2 },
        { "authority ending with '.'", "https://example.test./x", keys, "0.1.0", 2 },
        { "host with '_'", "https://up_dates.example.test/x", keys, "0.1.0", 2 },
        { "empty host before ':'", "https://:443/x", keys, "0.1.0", 2 },
        { "empty port", "https://example.test:/x", keys, "0.1.0", 2 },
        { "port with a letter", "https://example.test:44a/x", keys, "0.1.0", 2 },
        { "five-digit port above 65535", "https://example.test:99999/x", keys, "0.1.0", 0 },
        { "IPv4 host", "https://127.0.0.1/production/v1/update-check", keys, "0.1.0", 0 },
        { "bad URL and bad version", "http://x", keys, "0.1", 2 },
        { "version 0.1", url, keys, "0.1", 3 },
        { "version with a leading zero", url, keys, "0.01.0", 3 },
        { "version with a large run", url, keys, "99999999999.0.0", 0 },
        { "key list the parser refuses", url, keys + ";", "0.1.0", 4 },
    };
    // SCOPED_TRACE labels any failure with the case name, so one loop can cover the whole table.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const deployment = parseUpdaterDeployment(c.url, c.keys, c.version);
        EXPECT_EQ(static_cast<std::int32_t>(deployment.status), c.status);
        EXPECT_EQ(deployment.serviceUrl, c.url);
        EXPECT_EQ(deployment.updaterVersion, c.version);
        // Keys come back only with a usable status. Any other status leaves the list empty.
        EXPECT_EQ(deployment.updateKeys.empty(), c.status != 0);
    }
}

TEST(UpdaterDeployment, TestDeploymentTrustsTheTestSigner)
{
    // Parses the build configuration's own URL, key list and version. The result must be usable
    // and point at the loopback address.
    auto const deployment = parseUpdaterDeployment(std::string(build_config::serviceUrl),
                                                   std::string(build_config::publicKeys),
                                                   std::string(build_config::updaterVersion));
    ASSERT_EQ(deployment.status, DeploymentStatus::usable);
    EXPECT_EQ(deployment.serviceUrl, "https://127.0.0.1/production/v1/update-check");
    EXPECT_EQ(deployment.updaterVersion, "0.1.0");
    // The raw list is fixed at 107 bytes and must match the signer's key list text, so a change to
    // either side shows up here.
    EXPECT_EQ(build_config::publicKeys.size(), 107u);
    testing::UpdateSigner const signer;
    EXPECT_EQ(std::string(build_config::publicKeys), signer.keyList());
    ASSERT_EQ(deployment.updateKeys.size(), 1u);
    // The one parsed entry holds a 42-byte key id and a public key, and that key must be the
    // signer's.
    EXPECT_EQ(deployment.updateKeys[0].keyId.size(), 42u);
    EXPECT_EQ(deployment.updateKeys[0].publicKey, signer.publicKey());
}

}
}

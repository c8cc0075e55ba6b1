#pragma once

#include "update/protocol/SignatureVerifier.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

enum class DeploymentStatus : std::int32_t
{
    usable = 0,
    missingValue = 1,   // URL or key list empty
    urlRefused = 2,
    versionRefused = 3,
    keysRefused = 4,
};

// What ties the updater to its web service: the update-check endpoint, the
// keys that sign update batches and the updater's own version.
struct UpdaterDeployment
{
    std::string serviceUrl;
    std::string updaterVersion;
    std::vector<UpdatePublicKey> updateKeys;   // empty unless usable
    DeploymentStatus status = DeploymentStatus::usable;
};

[[nodiscard]] [[nodiscard]] UpdaterDeployment parseUpdaterDeployment(std::string serviceUrl, std::string publicKeys, std::string updaterVersion);

// The built-in deployment. Each program links exactly one translation unit
// that defines these: the production one (values from the build settings; a
// build without them gives empty values, which parseUpdaterDeployment
// refuses) or the test one (a local endpoint and the test signing key).
// Nothing at run time can replace them.
namespace build_config {

extern std::string_view const serviceUrl;
extern std::string_view const publicKeys;
extern std::string_view const updaterVersion;

// How long the install agent waits for the installed service's health check
// before it kills it and counts the check as failed.
extern int const healthCheckSeconds;

// How long the install agent lets one dpkg run (an install or a restore)
// take before it kills dpkg's process group, maintainer scripts included,
// and counts the run as failed.
extern int const packageManagerSeconds;

}

}

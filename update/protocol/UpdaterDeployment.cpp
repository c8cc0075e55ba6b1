/*
 * Checks the three built-in deployment values in a fixed order, and the first refusal becomes the
 * deployment's status. The update keys are copied out of the parsed key ring only when every check
 * passes, so a refused deployment keeps an empty key list.
 */
#include "update/protocol/UpdaterDeployment.h"

#include "update/protocol/UpdateExchange.h"

#include <algorithm>

namespace qw::update {

namespace {

bool acceptableUrl(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.substr(0, scheme.size()) != scheme)
        return false;
    // Whitespace, '#' or '@' anywhere in the URL refuses it, so no fragment or user part can
    // appear.
    if (url.find_first_of("\t\n\r #@") != std::string_view::npos)
        return false;

    auto const rest = url.substr(scheme.size());
    auto const authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.front() == '.' || authority.back() == '.')
        return false;

    auto host = authority;
    if (auto const colon = authority.rfind(':'); colon != std::string_view::npos)
    {
        host = authority.substr(0, colon);
        auto const port = authority.substr(colon + 1);
        if (host.empty() || port.empty()
            || ! std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

}

UpdaterDeployment parseUpdaterDeployment(std::string serviceUrl, std::string publicKeys, std::string updaterVersion)
{
    UpdaterDeployment deployment;
    deployment.serviceUrl = std::move(serviceUrl);
    deployment.updaterVersion = std::move(updaterVersion);

    if (deployment.serviceUrl.empty() || publicKeys.empty())
        deployment.status = DeploymentStatus::missingValue;
    else if (! acceptableUrl(deployment.serviceUrl))
        deployment.status = DeploymentStatus::urlRefused;
    else if (! isReleaseVersionText(deployment.updaterVersion))
        deployment.status = DeploymentStatus::versionRefused;
    else if (auto ring = parseUpdateKeyRing(publicKeys); ! ring)
        deployment.status = DeploymentStatus::keysRefused;
    else
        deployment.updateKeys = ring->keys();
    return deployment;
}

}

/*
 * Decides whether a package is one of the maker's releases: exact identity text, then a regular
 * file at the path, then its signed evidence against the key ring.
 */
#include "update/install/LinuxReleaseIdentity.h"

#include <sys/stat.h>

namespace qw::update {

bool isRelease(SelectedPackage const& package, std::filesystem::path const& file, UpdateKeyRing const& keyRing)
{
    // The evidence check runs last, only after the cheaper tests pass.
    if (package.platformSignature != releaseIdentityText)
        return false;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || ! S_ISREG(status.st_mode))
        return false;
    return verifySelectedPackageEvidence(package, keyRing);
}

bool LinuxReleaseIdentity::verify(std::filesystem::path const&, std::string_view) const
{
    return false;
}

bool LinuxReleaseIdentity::verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const
{
    return isRelease(package, file, keyRing);
}

}

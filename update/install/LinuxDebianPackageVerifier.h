#pragma once

// The content check of Debian packages: the package is an ar archive of
// exactly three members ("debian-binary" holding "2.0\n", a "control.tar.*"
// and a "data.tar.*" member, in any order); the control archive's "control"
// file names the package in exactly one "Package: " line; and the data
// archive's inventory digest (names with one leading "./" removed) equals the
// signed one. Each member streams from the package file through its check as
// it is read, up to 512 MiB each, so memory stays within libarchive's buffers
// whatever the package's size; the verdict waits for the whole package, with
// the shape first, then the package name, then the inventory.
//
// The inner archives may use any compression that libarchive decodes inside
// this process; those it would decode by running an outside program are
// refused, since the verifier also runs in a privileged process.

#include "update/install/PackageInventoryVerifier.h"

#include <memory>

namespace qw::update {

class DebianPackageVerifier final : public NativePackageVerifier
{
public:
    [[nodiscard]] PackageVerificationResult verify(SelectedPackage const& package,
                                     std::filesystem::path const& path) const override;
};

std::unique_ptr<NativePackageVerifier> makeLinuxDebianPackageVerifier();

}

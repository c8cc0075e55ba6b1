// Feeds arbitrary bytes to both package verifiers as a sealed memory file read
// through /proc/self/fd, as the installers read packages. The first byte picks
// the package type (even: archive, odd: Debian); the platform check accepts.

#include "update/install/LinuxDebianPackageVerifier.h"
#include "update/install/PackageInventoryVerifier.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class AcceptingPlatform final : public qw::update::PlatformSignatureVerifier
{
public:
    bool verify(std::filesystem::path const&, std::string_view) const override { return true; }
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static AcceptingPlatform const platform;
    static auto const debian = qw::update::makeLinuxDebianPackageVerifier();
    static qw::update::PackageInventoryVerifier const verifier {&platform, debian.get()};

    int const fd = ::memfd_create("qw-fuzz-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return 0;
    std::size_t done = 0;
    while (done + 1 < size)
    {
        auto const n = ::pwrite(fd, data + 1 + done, size - 1 - done, (off_t) done);
        if (n <= 0)
        {
            ::close(fd);
            return 0;
        }
        done += (std::size_t) n;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);

    qw::update::SelectedPackage package;
    package.id = "aloft";
    package.platformSignature = "release-identity";
    package.inventorySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    package.packageType = (data[0] & 1) != 0 ? qw::update::PackageType::deb : qw::update::PackageType::archive;
    (void) verifier.verify(package, "/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return 0;
}

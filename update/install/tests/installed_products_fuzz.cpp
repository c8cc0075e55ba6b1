// Feeds arbitrary bytes to the installed-products reader as a user manifest
// file in a private temporary directory (in memory under /dev/shm when it
// exists, so the disk does not set the pace).

#include "update/install/InstalledProductInventory.h"
#include "tests/support/FuzzTarget.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct ManifestFile
{
    ManifestFile()
    {
        char pattern[] = "/dev/shm/qw-manifest-fuzz-XXXXXX";
        char fallback[] = "/tmp/qw-manifest-fuzz-XXXXXX";
        char const* made = ::mkdtemp(pattern);
        if (made == nullptr)
            made = ::mkdtemp(fallback);
        if (made == nullptr)
            std::abort();
        directory = made;
        path = directory / "installed-products.json";
    }
    ~ManifestFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::filesystem::path directory;
    std::filesystem::path path;
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static ManifestFile const file;
    int const fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    std::size_t done = 0;
    while (done < size)
    {
        auto const n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += (std::size_t) n;
    }
    ::close(fd);
    qw::update::FilePackageRegistrationAdapter const adapter({file.path});
    (void) qw::update::buildInstalledProductInventory(adapter);
    return 0;
}

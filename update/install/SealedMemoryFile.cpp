#include "update/install/SealedMemoryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qw::update {

int createSealableMemoryFile(char const* name)
{
    return ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

bool addAllSeals(int fd)
{
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0;
}

bool hasAllSeals(int fd)
{
    int const seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & allFileSeals) == allFileSeals;
}

int sealedMemoryFileWith(char const* name, std::span<std::byte const> bytes)
{
    int const fd = createSealableMemoryFile(name);
    if (fd < 0)
        return -1;
    std::size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!addAllSeals(fd))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

}

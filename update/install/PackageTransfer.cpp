#include "update/install/PackageTransfer.h"

#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace qw::update {

StorePackageTransfer::StorePackageTransfer(StorePackageTransfer&& other) noexcept
    : fd(std::exchange(other.fd, -1))
{
}

StorePackageTransfer& StorePackageTransfer::operator=(StorePackageTransfer&& other) noexcept
{
    if (this != &other)
    {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

StorePackageTransfer::~StorePackageTransfer()
{
    if (fd >= 0)
        ::close(fd);
}

int StorePackageTransfer::releaseForChild()
{
    if (fd < 0)
        return -1;
    int const flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0)
        return -1;
    return std::exchange(fd, -1);
}

}

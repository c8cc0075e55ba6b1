/*
 * Hands a transfer's descriptor to a child process by clearing close-on-exec and then releasing
 * ownership.
 */
#include "update/install/PackageTransfer.h"

#include <fcntl.h>

namespace qw::update {

int StorePackageTransfer::releaseForChild()
{
    if (! fd.valid())
        return -1;
    int const flags = ::fcntl(fd.get(), F_GETFD);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFD, flags & ~FD_CLOEXEC) != 0)
        return -1;
    return fd.release();
}

}

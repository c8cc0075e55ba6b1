#include "update/install/DescriptorPassing.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qw::update {
namespace {

// The two arrivals are moved above the standard descriptors and the ones
// they go onto (3 and 4) before they are put there.
constexpr int lowestArrivalDescriptor = 11;

// Room for the two descriptors and for more, so that a message carrying more
// than it should is seen whole (or flagged truncated) rather than cut to fit.
constexpr std::size_t controlRoom = CMSG_SPACE(sizeof(int) * 8) + CMSG_SPACE(64);

void closeAll(std::span<int const> fds)
{
    for (int const fd : fds)
        if (fd >= 0)
            ::close(fd);
}

}

bool sendPackageDescriptors(int socket, int package, int evidence)
{
    std::array<int, 2> const fds {package, evidence};
    char byte = 'q';
    iovec io {&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof fds)> control {};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof fds);

    ssize_t sent = 0;
    do
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

bool receivePackageDescriptors()
{
    std::array<char, 2> bytes {};
    iovec io {bytes.data(), bytes.size()};
    alignas(cmsghdr) std::array<char, controlRoom> control {};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();

    ssize_t received = 0;
    do
        received = ::recvmsg(0, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        return false;

    // Collect every descriptor that arrived, whatever else is wrong, so that
    // none stays open on failure.
    std::array<int, 64> arrived {};
    arrived.fill(-1);
    std::size_t count = 0;
    int headers = 0;
    bool onlyRights = true;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
    {
        ++headers;
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
        {
            onlyRights = false;
            continue;
        }
        std::size_t const n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i)
        {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (count < arrived.size())
                arrived[count++] = fd;
            else if (fd >= 0)
                ::close(fd);
        }
    }

    // msg_flags also echoes MSG_CMSG_CLOEXEC, so test the truncation bit alone.
    bool const sound = received == 1 && (message.msg_flags & MSG_CTRUNC) == 0 && headers == 1 && onlyRights
                       && count == 2;
    if (! sound)
    {
        closeAll(std::span(arrived.data(), count));
        return false;
    }

    std::array<int, 2> moved {-1, -1};
    for (std::size_t i = 0; i < 2; ++i)
        moved[i] = ::fcntl(arrived[i], F_DUPFD_CLOEXEC, lowestArrivalDescriptor);
    closeAll(std::span(arrived.data(), 2));
    if (moved[0] < 0 || moved[1] < 0)
    {
        closeAll(moved);
        return false;
    }

    // /dev/null first: it may open on 3 or 4, and must be gone before those are placed.
    int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    bool const nulled = null >= 0 && ::dup3(null, 0, 0) == 0;
    if (null >= 0)
        ::close(null);
    bool const placed = nulled && ::dup3(moved[0], 3, O_CLOEXEC) == 3 && ::dup3(moved[1], 4, O_CLOEXEC) == 4;
    closeAll(moved);
    return placed;
}

}

#pragma once

// Sole owner of one file descriptor (-1: none). It closes the descriptor
// once, when it is destroyed or given another one; release() hands it over
// without closing it. Moves, never copies. It sits with the socket codec
// because that is the one library the plug-in and the update programs share.

#include <utility>

#include <unistd.h>

namespace qw::update {

class UniqueFd
{
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int descriptor) noexcept : fd(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd; }
    [[nodiscard]] bool valid() const noexcept { return fd >= 0; }

    // The descriptor, no longer owned: the caller closes it or passes it on.
    [[nodiscard]] int release() noexcept { return std::exchange(fd, -1); }

    // Closes the owned descriptor (if any) and owns `descriptor` instead.
    void reset(int descriptor = -1) noexcept
    {
        int const old = std::exchange(fd, descriptor);
        if (old >= 0)
            static_cast<void>(::close(old)); // nothing to do about a failed close of a descriptor we drop
    }

private:
    int fd = -1;
};

}

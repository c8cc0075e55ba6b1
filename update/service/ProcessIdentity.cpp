/*
 * Reads a process's start time from its stat file in two independent ways and pairs it with the
 * uid and pid to form a PeerIdentity. Failures of open or getsockopt are classified by errno,
 * while unparsable text yields the default result, unavailable.
 */
#include "update/service/ProcessIdentity.h"

#include "update/protocol/socket/UniqueFd.h"

#include <cctype>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qw::update {

namespace {

std::optional<std::uint64_t> decimal(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = (std::uint64_t) (c - '0');
        // Rejects a digit that would overflow: with value 1844674407370955161, digit 5 still fits
        // (giving UINT64_MAX) but digit 6 fails, because the bound is then 1844674407370955160.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

PeerIdentityStatus failureFromErrno()
{
    return errno == EACCES || errno == EPERM ? PeerIdentityStatus::denied : PeerIdentityStatus::unavailable;
}

std::string statPath(int pid)
{
    return "/proc/" + std::to_string(pid) + "/stat";
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}

std::optional<std::uint64_t> serverStatStartTime(std::string_view text)
{
    // The last ')' is used because the command name in field 2 may itself contain parentheses or
    // blanks.
    auto const close = text.rfind(')');
    if (close == std::string_view::npos || text.size() - close - 1 < 2)
        return std::nullopt;
    // Skips the character after ')' without checking that it is a blank; each loop step then
    // consumes exactly one blank, so a doubled blank counts as an empty field.
    std::size_t position = close + 2;
    for (int field = 3; field <= 21; ++field)
    {
        auto const blank = text.find(' ', position);
        if (blank == std::string_view::npos)
            return std::nullopt;
        position = blank + 1;
    }
    if (position >= text.size())
        return std::nullopt;
    auto const end = text.find(' ', position);
    return decimal(text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
}

std::optional<std::uint64_t> monitorStatStartTime(std::string_view line)
{
    auto const close = line.rfind(')');
    if (close == std::string_view::npos || close + 2 >= line.size())
        return std::nullopt;
    std::string_view rest = line.substr(close + 2);
    std::string_view piece;
    int count = 0;
    std::size_t i = 0;
    // Piece 20 of the text after field 2 is field 22, since the first piece is field 3.
    while (count < 20)
    {
        while (i < rest.size() && isSpace(rest[i]))
            ++i;
        if (i >= rest.size())
            return std::nullopt;
        std::size_t const start = i;
        while (i < rest.size() && ! isSpace(rest[i]))
            ++i;
        piece = rest.substr(start, i - start);
        ++count;
    }
    std::size_t digits = 0;
    // Only the leading digits count: "123x" gives 123, while a piece that starts with a non-digit
    // gives an empty string and so no value.
    while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9')
        ++digits;
    return decimal(piece.substr(0, digits));
}

PeerIdentityResult readProcessIdentity(int pid, unsigned uid)
{
    UniqueFd const fd(::open(statPath(pid).c_str(), O_RDONLY | O_CLOEXEC));
    if (! fd.valid())
        return { {}, failureFromErrno() };
    char buffer[4095];
    ssize_t const n = ::read(fd.get(), buffer, sizeof buffer);
    // A single read with no retry; an empty or failed read returns the default result,
    // unavailable, without consulting errno.
    if (n <= 0)
        return {};
    auto const startTime = serverStatStartTime(std::string_view(buffer, (std::size_t) n));
    if (! startTime)
        return {};
    return { PeerIdentity { uid, pid, *startTime }, PeerIdentityStatus::identified };
}

PeerIdentityResult platformIdentity(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return { {}, failureFromErrno() };
    if (length != sizeof credentials)
        return {};

    UniqueFd stat(::open(statPath(credentials.pid).c_str(), O_RDONLY | O_CLOEXEC));
    if (! stat.valid())
        return { {}, failureFromErrno() };
    std::string line;
    char buffer[512];
    // Cleared so that an empty file, which ends the loop with n == 0, reports unavailable rather
    // than a stale errno.
    errno = 0;
    for (;;)
    {
        ssize_t const n = ::read(stat.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buffer, (std::size_t) n);
        // Only the first line is needed, so reading ends once a newline arrives; the size cap
        // bounds the buffer if none does.
        if (line.find('\n') != std::string::npos || line.size() > 65536)
            break;
    }
    // Closing the file may overwrite errno, so the read's errno is restored for failureFromErrno
    // below.
    int const savedErrno = errno;
    stat.reset();
    errno = savedErrno;
    if (line.empty())
        return { {}, failureFromErrno() };
    if (auto const newline = line.find('\n'); newline != std::string::npos)
        line.resize(newline);

    auto const startTime = monitorStatStartTime(line);
    if (! startTime)
        return {};
    return { PeerIdentity { credentials.uid, credentials.pid, *startTime }, PeerIdentityStatus::identified };
}

}

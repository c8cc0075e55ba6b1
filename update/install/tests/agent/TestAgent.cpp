// A stand-in for the install agent in launcher tests. It takes its
// descriptors as the agent does (in "debian-system" mode from the socket on
// standard input, else on 3 and 4), appends one "start" line describing what
// it was given to its log, follows the directive its package holds, appends
// an "end" line and exits.
//
// Log: $QW_AGENT_LOG, or "agent.log" beside the program (pkexec clears the
// environment). Start line fields: mode, uid, euid, ppid, fds (every open
// descriptor), seals3/seals4 and sha3/sha4 (-1 and "-" when absent), cwd,
// umask, path, environ (count of entries).
// Directive (package bytes, words separated by blanks): "sleep <ms>",
// "exit <code>", "kill" (SIGKILL itself). Default: exit 0.

#include "update/install/DescriptorPassing.h"
#include "update/install/PackageInventoryVerifier.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string logPath()
{
    if (char const* path = std::getenv("QW_AGENT_LOG"); path != nullptr && path[0] != '\0')
        return path;
    std::error_code error;
    auto const self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "agent.log").string();
}

void append(std::string const& path, std::string line)
{
    line += '\n';
    int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] auto const written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string contents(int fd)
{
    std::string bytes;
    std::array<char, 65536> buffer {};
    off_t offset = 0;
    for (;;)
    {
        ssize_t const n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n <= 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return bytes;
}

std::string digest(int fd)
{
    if (::fcntl(fd, F_GETFD) < 0)
        return "-";
    auto const bytes = contents(fd);
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash {};
    crypto_hash_sha256(hash.data(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    return qw::update::hex(hash);
}

std::string openDescriptors()
{
    std::vector<int> fds;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return "?";
    int const own = ::dirfd(directory);
    while (dirent const* entry = ::readdir(directory))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            fds.push_back(std::atoi(entry->d_name));
    ::closedir(directory);
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (int const fd : fds)
        text += (text.empty() ? "" : ",") + std::to_string(fd);
    return text;
}

}

int main(int argc, char** argv)
{
    std::string const mode = argc > 1 ? argv[1] : "";
    std::string const log = logPath();
    if (mode == "debian-system" && ! qw::update::receivePackageDescriptors())
    {
        append(log, "start mode=" + mode + " receive=failed fds=" + openDescriptors());
        return 65;
    }

    mode_t const mask = ::umask(0);
    ::umask(mask);
    int environmentCount = 0;
    for (char** e = environ; *e != nullptr; ++e)
        ++environmentCount;
    char const* path = std::getenv("PATH");
    std::error_code error;
    auto const cwd = std::filesystem::current_path(error);

    std::ostringstream start;
    start << "start mode=" << mode << " uid=" << ::getuid() << " euid=" << ::geteuid() << " ppid=" << ::getppid()
          << " fds=" << openDescriptors() << " seals3=" << ::fcntl(3, F_GET_SEALS)
          << " seals4=" << ::fcntl(4, F_GET_SEALS) << " sha3=" << digest(3) << " sha4=" << digest(4)
          << " cwd=" << cwd.string() << " umask=" << std::oct << mask << std::dec
          << " path=" << (path == nullptr ? "-" : path) << " environ=" << environmentCount;
    append(log, start.str());

    int code = 0;
    std::istringstream directive(::fcntl(3, F_GETFD) < 0 ? std::string() : contents(3));
    std::string word;
    while (directive >> word)
    {
        if (word == "sleep")
        {
            int ms = 0;
            directive >> ms;
            ::usleep(static_cast<useconds_t>(ms) * 1000);
        }
        else if (word == "exit")
            directive >> code;
        else if (word == "kill")
        {
            append(log, "end kill");
            ::kill(::getpid(), SIGKILL);
        }
    }
    append(log, "end exit=" + std::to_string(code));
    return code;
}

/*
 * Gives tests a mount table of their own and small helpers to change it.
 * enterPrivateMountNamespace unshares and turns off mount propagation. inChildProcess forks and
 * hands the child's result back as the caller's return value. withPrivateMounts and withPrivateOpt
 * stack these so the namespace exists only in a child that then exits. mountTmpfs and bindOver are
 * for use inside such a child, and passwdWithHome builds file contents for bindOver. Each mount
 * helper returns an empty string on success, else a message ending in the strerror text.
 */
#include "tests/support/PrivateMounts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qw::test {

std::string enterPrivateMountNamespace(int extraUnshareFlags)
{
    // Checked before unshare so a run without root reports that plainly rather than an errno text.
    if (::geteuid() != 0)
        return "needs root for private namespaces";
    if (::unshare(CLONE_NEWNS | extraUnshareFlags) != 0)
        return std::string("unshare failed: ") + std::strerror(errno);
    // A fresh mount namespace may keep its mounts as shared peers of the parent's, so later tmpfs
    // or bind mounts could show up outside; MS_REC | MS_PRIVATE turns propagation off for / and
    // everything below it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making mounts private failed: ") + std::strerror(errno);
    return {};
}

std::string passwdWithHome(std::string const& user, std::filesystem::path const& home)
{
    std::ifstream in("/etc/passwd");
    std::string copy;
    for (std::string line; std::getline(in, line);)
    {
        // rfind at position 0 is a prefix test, and the appended ':' keeps user "ab" from matching
        // a line starting "abc:".
        if (line.rfind(user + ":", 0) == 0)
        {
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string f; std::getline(split, f, ':');)
                fields.push_back(f);
            // getline drops an empty last field, e.g. "u:x:1:1::/h:" splits into 6 pieces, so
            // resize(7) guarantees that index 5 (home) exists.
            fields.resize(7);
            fields[5] = home.string();
            line.clear();
            for (std::size_t i = 0; i < fields.size(); ++i)
                line += (i ? ":" : "") + fields[i];
        }
        // Other lines pass through unchanged, and every line gets an LF, including a last line
        // that had none.
        copy += line + "\n";
    }
    return copy;
}

int inChildProcess(std::function<int()> const& body)
{
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        // Stays 204 when body throws, because the catch leaves it untouched.
        int result = 204;
        try
        {
            result = body();
        }
        catch (...)
        {
        }
        ::_exit(result);
    }
    int status = 0;
    pid_t waited = -1;
    // A failed fork leaves pid at -1, so no wait happens and the caller gets 255. An interrupted
    // waitpid is retried.
    do
        waited = pid < 0 ? -1 : ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    // A child killed by a signal also lands here.
    if (waited != pid || ! WIFEXITED(status))
        return 255;
    return WEXITSTATUS(status);
}

int withPrivateMounts(std::function<int()> const& body)
{
    // The reference capture holds because body runs only in the child, before it exits. 200 marks
    // a namespace that could not be made.
    return inChildProcess([&] { return enterPrivateMountNamespace().empty() ? body() : 200; });
}

std::string mountTmpfs(std::filesystem::path const& directory)
{
    if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return "tmpfs over " + directory.string() + " failed: " + std::strerror(errno);
    return {};
}

std::string bindOver(std::filesystem::path const& source, std::filesystem::path const& target)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "binding " + source.string() + " over " + target.string() + " failed: " + std::strerror(errno);
    return {};
}

int withPrivateOpt(std::function<int()> const& body)
{
    return withPrivateMounts([&] {
        // 203 keeps a tmpfs failure apart from a namespace failure (200) and an escaping exception
        // (204).
        if (! mountTmpfs("/opt").empty())
            return 203;
        return body();
    });
}

}

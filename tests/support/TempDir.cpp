/*
 * Creates per-test scratch directories under a mkdtemp name and offers small file helpers; the
 * destructor removes the whole tree and reports no errors.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qw::test {

TempDir::TempDir(std::string const& prefix)
{
    char const* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. For example, prefix "qw-test" gives "/tmp/qw-test-XXXXXX",
    // and mkdtemp replaces the six X in the writable buffer.
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = buffer.data();
}

TempDir::~TempDir()
{
    // Every call takes an error_code, so the destructor never throws.
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    {
        // Symbolic links are skipped so that chmod never changes a directory outside the tree.
        if (it->is_directory(ignored) && ! it->is_symlink(ignored))
            ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(root, ignored);
}

std::string readFile(std::filesystem::path const& file)
{
    // A missing or unreadable file yields an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(std::filesystem::path const& file, std::string const& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize) bytes.size());
}

unsigned permissionsOf(std::filesystem::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    // 07777 keeps the setuid, setgid and sticky bits as well as the rwx bits.
    return info.st_mode & 07777;
}

}

#pragma once

#include <filesystem>
#include <string>

namespace qw::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir
{
public:
    explicit TempDir(std::string const& prefix = "qw-test");
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return root; }
    std::filesystem::path operator/(std::string const& name) const { return root / name; }

private:
    std::filesystem::path root;
};

std::string readFile(std::filesystem::path const& file);
void writeFile(std::filesystem::path const& file, std::string const& bytes);
// The permission bits of the path itself (a link is not followed); 0 when it
// does not exist.
unsigned permissionsOf(std::filesystem::path const& path);

}

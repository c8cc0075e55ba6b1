/*
 * Checks the id rule: 1 to 128 characters, each a lower-case ASCII letter, digit or hyphen.
 */
#include "update/install/PackageId.h"

namespace qw::update {

bool safePackageId(std::string_view id)
{
    if (id.empty() || id.size() > 128)
        return false;
    for (char const c : id)
        if (! ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

}

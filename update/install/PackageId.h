#pragma once

// The id rule of the installers and the install agent: transaction, package
// and product ids are 1 to 128 characters of "a"-"z", "0"-"9" and "-", with
// no further rule (leading, trailing and doubled hyphens pass). The socket
// protocol's safeId is a different, stricter check for what plug-ins send.

#include <string_view>

namespace qw::update {

[[nodiscard]] bool safePackageId(std::string_view id);

}

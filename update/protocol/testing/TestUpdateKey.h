#pragma once

#include <string_view>

// The test deployment's update signing key. Test only: its seed is public, so
// a key list that trusts this key proves nothing. The production deployment
// never names it.
namespace qw::update::testing {

inline constexpr std::string_view testKeyId = "qw-production-000000000001-20261215-update";
inline constexpr std::string_view testKeySeedHex = "87ba0f8afa6b9b286d877cb21f0382bb577d3188fdfede6963fd436ccc5148f2";
inline constexpr std::string_view testPublicKeyHex = "111d784a4a848ea6b9294127c0a312c9767a8beae3e1bfcea286762676e0ade6";

}

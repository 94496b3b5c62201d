#pragma once
// Random passwords for bot accounts. They are handed straight to the server and never
// printed, logged or stored.

#include "common/error.hpp"

#include <string>

namespace talvo::provisioning {

inline constexpr std::size_t kPasswordLength = 32;

// kPasswordLength characters, each uniform over a-z, A-Z and 0-9, from the kernel's
// cryptographic source.
Result<std::string> randomPassword();

}  // namespace talvo::provisioning

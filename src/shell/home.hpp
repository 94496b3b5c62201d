#pragma once
// The user's home directory: $HOME, else the account's entry in the user database.

#include <optional>
#include <string>

namespace talvo::shell {

std::optional<std::string> homeDirectory();

}  // namespace talvo::shell

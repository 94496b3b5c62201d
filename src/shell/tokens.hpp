#pragma once
// Forgejo and Matrix token lookup.

#include "common/error.hpp"

#include <string>

namespace talvo::shell {

// FORGEJO_TOKEN, else the tea configuration's login for the host.
Result<std::string> resolveToken(const std::string& host);
// The token of the first tea login whose URL host equals `host`; empty when none.
std::string tokenFromTeaConfig(const std::string& host);
// MATRIX_TOKEN, else the current slot's credentials entry, else MATRIX_BOT_TOKEN.
Result<std::string> resolveMatrixToken();

}  // namespace talvo::shell

/*
 * Looks up Forgejo and Matrix tokens by trying sources in a fixed order and returning the first
 * non-empty one. It fails only when every source comes up empty. Environment variables are read
 * through a helper that maps unset to empty, so a variable set to an empty string falls through to
 * the next source.
 */
#include "shell/tokens.hpp"

#include "shell/credentials.hpp"
#include "shell/slot.hpp"

#include <cstdlib>

namespace talvo::shell {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Result<std::string> resolveToken(const std::string& host) {
  if (auto token = environment("FORGEJO_TOKEN"); !token.empty()) return token;
  if (auto token = tokenFromTeaConfig(host); !token.empty()) return token;
  return fail("no token found; set FORGEJO_TOKEN or configure tea");
}

Result<std::string> resolveMatrixToken() {
  if (auto token = environment("MATRIX_TOKEN"); !token.empty()) return token;
  // Inside a slot, the slot's own account; any failure here falls through quietly.
  if (auto slot = currentSlotInfo(); slot && !slot->name.empty()) {
    // A slot whose stored credentials hold an empty Matrix token is treated like being outside any
    // slot.
    if (auto credentials = loadSlotCredentials(slot->name); credentials && !credentials->MatrixToken.empty()) {
      return credentials->MatrixToken;
    }
  }
  if (auto token = environment("MATRIX_BOT_TOKEN"); !token.empty()) return token;
  return fail("no Matrix token found; set MATRIX_TOKEN, run 'talvo matrix provision --save', or set MATRIX_BOT_TOKEN");
}

}  // namespace talvo::shell

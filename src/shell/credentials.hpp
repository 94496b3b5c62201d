#pragma once
// The credentials file: per-slot Forgejo and Matrix tokens, keyed by slot name.

#include "common/error.hpp"

#include <map>
#include <string>

namespace talvo::shell {

struct slotCredentials {
  std::string ForgejoToken;     // "forgejo_token"
  std::string ForgejoUsername;  // "forgejo_username"
  std::string MatrixToken;      // "matrix_token"
  std::string MatrixMXID;       // "matrix_mxid"
};

// TALVO_CREDENTIALS_PATH, else ~/.config/talvo/credentials.json.
std::string credentialsPath();

Result<std::map<std::string, slotCredentials>> loadAllCredentials();
Result<slotCredentials> loadSlotCredentials(const std::string& slot);
// Merges the non-empty values into the slot's entry and writes the file.
Result<void> saveSlotCredentials(const std::string& slot, const std::string& forgejoToken,
                                 const std::string& forgejoUsername, const std::string& matrixToken,
                                 const std::string& matrixMXID);

}  // namespace talvo::shell

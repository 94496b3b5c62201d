#pragma once
// `forgejo provision`: per-slot Forgejo bot accounts with fresh passwords and tokens.

#include "cli/command.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace talvo::provisioning {

struct ForgejoProvisionOptions {
  std::string host;
  std::string adminToken;
  std::vector<std::string> slots;
  std::string operatorName;
  std::vector<std::string> repos;
  std::string emailDomain;
  std::string format = "table";
  bool save = false;
};

struct repoRef {
  std::string owner;
  std::string name;
};

// The outcome for one slot; JSON keys are the field names.
struct forgejoResult {
  std::string Slot;
  std::string Username;
  std::string Token;
  bool Created = false;
};

// Splits at the first "/": everything after it is the name.
Result<repoRef> parseRepoRef(const std::string& value);

Result<void> runForgejoProvision(const ForgejoProvisionOptions& options, cli::Io& io);

// Prints the results as "json", "shell" or (any other format) the table.
void writeForgejoResults(std::ostream& out, const std::string& format, const std::vector<forgejoResult>& results);

}  // namespace talvo::provisioning

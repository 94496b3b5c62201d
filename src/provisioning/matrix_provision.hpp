#pragma once
// `matrix provision`: per-slot (and dispatcher) Matrix accounts in MAS with fresh tokens.

#include "cli/command.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace talvo::provisioning {

inline constexpr const char* kDispatcherCredentialsKey = "talvo-dispatcher";

struct MatrixProvisionOptions {
  std::string nameSpace = "matrix";
  std::string homeserver;
  std::vector<std::string> slots;
  std::string operatorName;
  bool dispatcher = false;
  std::string format = "table";
  bool save = false;
};

// One provisioned account.
struct matrixResult {
  std::string Slot;      // "slot"; also the credentials key
  std::string Username;  // "username"
  std::string MXID;      // "mxid"
  std::string Token;     // "token"
  bool Created = false;  // "created"
};

Result<void> runMatrixProvision(const MatrixProvisionOptions& options, cli::Io& io);

// "Claude VEL-3" for an operator and a numbered slot, else "Claude (<slot>)".
std::string slotDisplayName(const std::string& operatorName, const std::string& slot);

// The homeserver flag without one leading "https://" and then one leading "http://".
std::string serverNameOf(const std::string& homeserver);

// "json" exactly prints JSON; every other format the table.
void writeMatrixResults(std::ostream& out, const std::string& format, const std::vector<matrixResult>& results);

}  // namespace talvo::provisioning

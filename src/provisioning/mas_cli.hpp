#pragma once
// The Matrix Authentication Service's administration CLI, run in its deployment through
// `kubectl exec`.

#include "common/error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace talvo::provisioning {

inline constexpr const char* kMasDeployment = "deployment/matrix-matrix-authentication-service";
// MAS gives compatibility tokens this prefix.
inline constexpr const char* kCompatibilityTokenPrefix = "mct_";

struct masOutput {
  std::string text;            // standard output and standard error together, also on failure
  std::optional<Error> error;  // a non-zero exit or a failure to start kubectl
};

// kubectl exec -n <namespace> <deployment> -- mas-cli manage <arguments...>
masOutput masExec(const std::string& nameSpace, const std::vector<std::string>& arguments);

// Registers the user; false (and no error) when the user exists already.
Result<bool> masRegisterUser(const std::string& nameSpace, const std::string& username, const std::string& displayName);

// Issues a new compatibility access token for the user.
Result<std::string> masIssueToken(const std::string& nameSpace, const std::string& username);

// The first "mct_" followed by one or more ASCII letters, digits or underscores, as long as
// possible; empty when there is none.
std::string parseCompatibilityToken(std::string_view text);

}  // namespace talvo::provisioning

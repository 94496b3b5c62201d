#pragma once
// `keycloak add-user`: pre-registers a Google account in Keycloak by running kcadm.sh in the
// Keycloak pod; the pod's own admin password is used, so no credentials are held here.

#include "cli/command.hpp"

#include <string>
#include <string_view>

namespace talvo::provisioning {

inline constexpr const char* kKcadmPath = "/opt/bitnami/keycloak/bin/kcadm.sh";

struct KeycloakAddUserOptions {
  std::string email;
  std::string firstName;
  std::string lastName;
  std::string realm = "kube";
  std::string nameSpace = "authentication";
  std::string workload = "statefulset/keycloak";
};

// One POSIX shell word: '' for empty text, else single quotes with ' written as '\''.
std::string shellQuote(std::string_view text);

// The script run in the pod: the login, then (only after it succeeded) the user creation.
std::string keycloakAddUserScript(const KeycloakAddUserOptions& options);

Result<void> runKeycloakAddUser(const KeycloakAddUserOptions& options, cli::Io& io);

}  // namespace talvo::provisioning

#include "provisioning/commands.hpp"

// Placeholder registrations: these commands are not built yet.

namespace talvo::provisioning {

void registerForgejoCommands(cli::Command& root) {
  cli::Command& group = root.add("forgejo", "Manage Forgejo resources (users, tokens, etc.)");
  group.add("provision", "Declaratively provision per-slot Forgejo accounts and API tokens").setRun(cli::notImplemented());
}

void registerKeycloakCommands(cli::Command& root) {
  cli::Command& group = root.add("keycloak", "Keycloak administration utilities");
  group.add("add-user", "Pre-register a Google account in Keycloak so it can log in via Google SSO").setRun(cli::notImplemented());
}

void registerMatrixCommands(cli::Command& root) {
  cli::Command& group = root.add("matrix", "Manage Matrix resources (users, tokens, etc.)");
  group.add("provision", "Declaratively provision per-slot Matrix accounts and access tokens").setRun(cli::notImplemented());
}

}  // namespace talvo::provisioning

/*
 * Adds three command groups to the command tree: forgejo provision, keycloak add-user and matrix
 * provision. Each command gets its help text, its examples and flags that write into an options
 * struct held by shared_ptr. The run callback captures that pointer, so the struct outlives the
 * registration call and holds the parsed flag values by the time the callback reads it. The work
 * itself is done by runForgejoProvision, runKeycloakAddUser or runMatrixProvision.
 */
#include "provisioning/commands.hpp"

#include "common/settings.hpp"
#include "provisioning/forgejo_provision.hpp"
#include "provisioning/keycloak.hpp"
#include "provisioning/matrix_provision.hpp"

#include <memory>

namespace talvo::provisioning {

namespace {

// The slot, operator and save flags of both provision commands share these help texts, so their
// wording stays the same.
constexpr const char* kSlotHelp = "Slot name to provision (repeatable, e.g. talvo-slot-1)";
constexpr const char* kOperatorHelp = "Operator prefix for username derivation (e.g. vel → claude-vel-N)";
constexpr const char* kSaveHelp = "Save tokens to ~/.config/talvo/credentials.json";

}  // namespace

void registerForgejoCommands(cli::Command& root) {
  cli::Command& group = root.add("forgejo", "Manage Forgejo resources (users, tokens, etc.)");
  cli::Command& provision = group.add("provision", "Declaratively provision per-slot Forgejo accounts and API tokens");
  provision.setLong(
      "Create a Forgejo user for each named slot (if it does not already exist), generate a new\n"
      "API token for it, and optionally grant it write access to repositories.\n"
      "\n"
      "Usernames follow the pattern claude-<operator>-<N>: with --operator vel, talvo-slot-1\n"
      "becomes claude-vel-1. Without --operator the legacy pattern <slot>-bot is used.\n"
      "\n"
      "Existing users are left untouched; only a new token is generated. (The account's password\n"
      "is replaced by a new random one, which is used only to create the token and never shown.)\n"
      "\n"
      "--repo (repeatable, owner/repo) grants the account write collaborator access.\n"
      "--save writes the tokens to ~/.config/talvo/credentials.json, where the other talvo\n"
      "commands find them.");
  provision.setExample(
      "  # Provision four slots for operator vel with write access to corvane/talvo\n"
      "  talvo forgejo provision --operator vel --slot talvo-slot-1 --slot talvo-slot-2 \\\n"
      "    --slot talvo-slot-3 --slot talvo-slot-4 --repo corvane/talvo --save\n"
      "\n"
      "  # Emit --slot-token arguments for 'talvo dispatcher run'\n"
      "  talvo forgejo provision --operator vel --slot talvo-slot-1 --format shell");
  // The flags keep pointers into this struct and the run lambda holds a copy of the shared_ptr, so
  // the parsed values are still alive when the command runs.
  auto options = std::make_shared<ForgejoProvisionOptions>();
  auto& flags = provision.flags();
  flags.stringVar(&options->host, "host", settings::kForgejoHost, "Forgejo hostname");
  // An empty default means no flag token; runForgejoProvision then falls back to
  // shell::resolveToken for the host.
  flags.stringVar(&options->adminToken, "admin-token", "", "Forgejo admin token (or set FORGEJO_TOKEN / tea config)");
  // Repeatable: each --slot appends one entry, and the slots are provisioned in the order given.
  flags.stringArrayVar(&options->slots, "slot", kSlotHelp);
  flags.stringVar(&options->operatorName, "operator", "", kOperatorHelp);
  // Each value is checked by parseRepoRef before any request is sent.
  flags.stringArrayVar(&options->repos, "repo", "Grant write access to this repo (repeatable, format: owner/repo)");
  flags.stringVar(&options->emailDomain, "email-domain", settings::kMailDomain, "Domain for bot account email addresses");
  // writeForgejoResults prints json or shell output for those two exact values; any other value, a
  // misspelling included, prints the table.
  flags.stringVar(&options->format, "format", "table", "Output format: table, shell, json");
  flags.boolVar(&options->save, "save", false, kSaveHelp);
  // The positional arguments and the command are ignored; only the bound options matter.
  provision.setRun([options](cli::Command&, const std::vector<std::string>&, cli::Io& io) {
    return runForgejoProvision(*options, io);
  });
}

void registerKeycloakCommands(cli::Command& root) {
  cli::Command& group = root.add("keycloak", "Keycloak administration utilities");
  cli::Command& addUser =
      group.add("add-user", "Pre-register a Google account in Keycloak so it can log in via Google SSO");
  addUser.setLong(
      "Pre-register a Google account in Keycloak so that its owner can log in via Google SSO.\n"
      "\n"
      "The user is created with emailVerified=true and no password: they authenticate\n"
      "exclusively through Google.\n"
      "\n"
      "kcadm.sh runs inside the Keycloak pod via kubectl exec, so no local credentials or\n"
      "port forwarding are needed.");
  addUser.setExample(
      "  talvo keycloak add-user --email someone@gmail.com\n"
      "  talvo keycloak add-user --email someone@gmail.com --first-name Ada --last-name Lovelace");
  // The same pattern as the Forgejo command: the struct lives on in the captured shared_ptr until
  // the command runs.
  auto options = std::make_shared<KeycloakAddUserOptions>();
  auto& flags = addUser.flags();
  // Its help marks this flag as required, but its default is the empty string.
  flags.stringVar(&options->email, "email", "", "Google account email address (required)");
  flags.stringVar(&options->firstName, "first-name", "", "First name (optional)");
  flags.stringVar(&options->lastName, "last-name", "", "Last name (optional)");
  // By default the user goes into realm "kube" through statefulset/keycloak in namespace
  // "authentication".
  flags.stringVar(&options->realm, "realm", "kube", "Keycloak realm to add the user to");
  flags.stringVar(&options->nameSpace, "namespace", "authentication", "Kubernetes namespace of the Keycloak pod");
  flags.stringVar(&options->workload, "workload", "statefulset/keycloak",
                  "Workload to exec into (e.g. statefulset/keycloak, pod/keycloak-0)");
  addUser.setRun([options](cli::Command&, const std::vector<std::string>&, cli::Io& io) {
    return runKeycloakAddUser(*options, io);
  });
}

void registerMatrixCommands(cli::Command& root) {
  cli::Command& group = root.add("matrix", "Manage Matrix resources (users, tokens, etc.)");
  cli::Command& provision = group.add("provision", "Declaratively provision per-slot Matrix accounts and access tokens");
  provision.setLong(
      "Create a Matrix user for each named slot via mas-cli in the MAS pod, and issue a new\n"
      "compatibility access token for each.\n"
      "\n"
      "With --operator, usernames follow the pattern claude-<operator>-<N>: with --operator vel,\n"
      "talvo-slot-1 becomes claude-vel-1. Without --operator the legacy pattern <slot>-bot is used.\n"
      "\n"
      "With --dispatcher, a dispatcher account claude-<operator>-dispatcher is provisioned too. Its\n"
      "token is saved under the key \"talvo-dispatcher\" in the credentials file, where\n"
      "'talvo dispatcher run' finds it.\n"
      "\n"
      "Existing users are left untouched; only a new token is issued.\n"
      "\n"
      "--save writes the tokens to ~/.config/talvo/credentials.json so that other commands\n"
      "(matrix-send, matrix-read, dispatcher run) discover them.\n"
      "\n"
      "Requires kubectl access to the cluster with exec permission in the Matrix namespace.");
  provision.setExample(
      "  # Provision four slots and the dispatcher for operator vel, saving the tokens\n"
      "  talvo matrix provision --operator vel --slot talvo-slot-1 --slot talvo-slot-2 \\\n"
      "    --slot talvo-slot-3 --slot talvo-slot-4 --dispatcher --save\n"
      "\n"
      "  # One slot, printed as JSON\n"
      "  talvo matrix provision --operator vel --slot talvo-slot-1 --format json");
  // Matrix provisioning gets its own options struct, bound in the same way.
  auto options = std::make_shared<MatrixProvisionOptions>();
  auto& flags = provision.flags();
  flags.stringVar(&options->nameSpace, "namespace", "matrix", "Kubernetes namespace where the MAS pod runs");
  // This value is the server's domain, used to build user IDs, not a URL to connect to.
  flags.stringVar(&options->homeserver, "homeserver", settings::kMatrixServerName,
                  "Matrix homeserver domain (used to construct MXIDs)");
  flags.stringArrayVar(&options->slots, "slot", kSlotHelp);
  flags.stringVar(&options->operatorName, "operator", "", kOperatorHelp);
  // When set, a dispatcher account is provisioned as well, stored under the fixed key
  // talvo-dispatcher.
  flags.boolVar(&options->dispatcher, "dispatcher", false,
                "Also provision a dispatcher Matrix account (claude-<operator>-dispatcher), saved as talvo-dispatcher");
  // Unlike Forgejo, this command's help offers no shell format.
  flags.stringVar(&options->format, "format", "table", "Output format: table, json");
  flags.boolVar(&options->save, "save", false, kSaveHelp);
  // The same capture as above keeps the options alive until runMatrixProvision reads them.
  provision.setRun([options](cli::Command&, const std::vector<std::string>&, cli::Io& io) {
    return runMatrixProvision(*options, io);
  });
}

}  // namespace talvo::provisioning

/*
 * Declares the six relay flags as local flags of one command, each bound to a RelayFlags field, so
 * that parsing the command line writes any given value straight into the struct.
 */
#include "agent/relay_flags.hpp"

#include "common/settings.hpp"

namespace talvo::agent {

void addRelayFlags(cli::Command& command, RelayFlags& flags) {
  auto& set = command.flags();
  set.stringVar(&flags.relay, "relay", settings::kRelayURL, "Relay base URL");
  set.stringVar(&flags.repo, "repo", kDefaultRepo, "repo in owner/name form");
  // Zero, the default, means no issue is watched; exclusivity with --branch and --all is not
  // checked here.
  set.intVar(&flags.issue, "issue", 0, "issue or PR number to watch (mutually exclusive with --branch/--all)");
  set.stringVar(&flags.branch, "branch", "", "branch to watch for CI events (mutually exclusive with --issue/--all)");
  set.boolVar(&flags.all, "all", false, "wildcard: receive all repo events regardless of branch or issue");
  set.stringVar(&flags.url, "url", "", "wakeup URL the relay should POST to (default: auto-detected LAN IP)");
}

}  // namespace talvo::agent

// talvo: the command-line toolkit around the self-hosted development stack.

#include "agent/commands.hpp"
#include "cli/command.hpp"
#include "codesearch/commands.hpp"
#include "common/http_client.hpp"
#include "dispatcher/commands.hpp"
#include "forgejo/commands.hpp"
#include "matrix/commands.hpp"
#include "provisioning/commands.hpp"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Writes to a closed pipe or socket are reported as errors, never as a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);
  talvo::http::globalInit();

  talvo::cli::Command root("talvo", "TORV talvo monorepo toolkit");
  // Each area adds its commands; the help listing sorts them by name.
  talvo::agent::registerAgentCommands(root);
  talvo::forgejo::registerCiCommands(root);
  talvo::forgejo::registerCiWorkflowCommands(root);
  talvo::forgejo::registerCommentCommand(root);
  talvo::codesearch::registerCodesearchCommands(root);
  talvo::dispatcher::registerDispatcherCommands(root);
  talvo::provisioning::registerForgejoCommands(root);
  talvo::forgejo::registerIssueCommands(root);
  talvo::provisioning::registerKeycloakCommands(root);
  talvo::matrix::registerMatrixMessagingCommands(root);
  talvo::provisioning::registerMatrixCommands(root);

  talvo::cli::Io io{std::cin, std::cout, std::cerr};
  const int status = talvo::cli::execute(root, std::vector<std::string>(argv + 1, argv + argc), io);
  std::cout.flush();
  return status;
}

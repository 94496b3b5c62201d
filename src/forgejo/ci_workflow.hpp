#pragma once
// `ci workflow list` and `ci workflow run`: the repository's workflow files and
// workflow_dispatch events.

#include "cli/command.hpp"
#include "common/error.hpp"
#include "forgejo/client.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace talvo::forgejo {

struct WorkflowListOptions {
  std::string host;
  std::string repo;
};

struct WorkflowRunOptions {
  std::string host;
  std::string repo;
  std::string ref;
  std::string file;  // the positional argument
};

void printWorkflows(std::ostream& out, const std::vector<workflowFile>& files);

Result<void> runWorkflowList(const WorkflowListOptions& options, cli::Io& io);
Result<void> runWorkflowRun(const WorkflowRunOptions& options, cli::Io& io);

// Adds `workflow` under the root's `ci` command, or under the root when there is none.
void registerWorkflowCommands(cli::Command& root);

}  // namespace talvo::forgejo

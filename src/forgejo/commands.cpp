#include "forgejo/commands.hpp"

// Placeholder registrations: these commands are not built yet.

namespace talvo::forgejo {

void registerCiCommands(cli::Command& root) {
  cli::Command& group = root.add("ci", "Interact with Forgejo Actions CI");
  group.add("logs", "View Forgejo Actions run/task logs").setRun(cli::notImplemented());
}

void registerCiWorkflowCommands(cli::Command& root) {
  cli::Command* ci = root.findByUse("ci");
  cli::Command& parent = ci ? *ci : root;
  cli::Command& group = parent.add("workflow", "Manage Forgejo Actions workflows");
  group.add("list", "List all workflows in the repo").setRun(cli::notImplemented());
  group.add("run <workflow-file>", "Dispatch a workflow_dispatch event").setRun(cli::notImplemented()).setArgs(cli::Args::exact(1));
}

void registerCommentCommand(cli::Command& root) {
  root.add("comment [repo] <issue>", "Post a comment on a Forgejo issue or PR").setRun(cli::notImplemented()).setArgs(cli::Args::range(1, 2));
}

void registerIssueCommands(cli::Command& root) {
  cli::Command& group = root.add("issue", "Manage Forgejo issues");
  group.add("view [repo] <issue>", "View a Forgejo issue with its full body").setRun(cli::notImplemented()).setArgs(cli::Args::range(1, 2));
}

}  // namespace talvo::forgejo

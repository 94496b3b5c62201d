/*
 * Attaches the Forgejo commands to the root command. The ci and issue groups are created here as
 * subcommands, while workflow and comment registration is passed straight to their own modules.
 */
#include "forgejo/commands.hpp"

#include "forgejo/ci_logs.hpp"
#include "forgejo/ci_workflow.hpp"
#include "forgejo/comment.hpp"
#include "forgejo/issue_view.hpp"

namespace talvo::forgejo {

void registerCiCommands(cli::Command& root) {
  cli::Command& ci = root.add("ci", "Interact with Forgejo Actions CI");
  registerCiLogsCommand(ci);
}

void registerCiWorkflowCommands(cli::Command& root) { registerWorkflowCommands(root); }

void registerCommentCommand(cli::Command& root) { registerComment(root); }

void registerIssueCommands(cli::Command& root) {
  cli::Command& issue = root.add("issue", "Manage Forgejo issues");
  registerIssueView(issue);
}

}  // namespace talvo::forgejo

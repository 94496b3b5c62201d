#pragma once
// Registration of this area's commands in the command tree.

#include "cli/command.hpp"

namespace talvo::forgejo {

void registerCiCommands(cli::Command& root);
void registerCiWorkflowCommands(cli::Command& root);
void registerCommentCommand(cli::Command& root);
void registerIssueCommands(cli::Command& root);

}  // namespace talvo::forgejo

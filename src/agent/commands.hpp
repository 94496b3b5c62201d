#pragma once
// Registration of this area's commands in the command tree.

#include "cli/command.hpp"

namespace talvo::agent {

void registerAgentCommands(cli::Command& root);

}  // namespace talvo::agent

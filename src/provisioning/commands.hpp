#pragma once
// Registration of this area's commands in the command tree.

#include "cli/command.hpp"

namespace talvo::provisioning {

void registerForgejoCommands(cli::Command& root);
void registerKeycloakCommands(cli::Command& root);
void registerMatrixCommands(cli::Command& root);

}  // namespace talvo::provisioning

#pragma once
// Registration of this area's commands in the command tree.

#include "cli/command.hpp"

namespace talvo::dispatcher {

void registerDispatcherCommands(cli::Command& root);

}  // namespace talvo::dispatcher

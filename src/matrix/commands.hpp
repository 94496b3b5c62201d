#pragma once
// Registration of this area's commands in the command tree.

#include "cli/command.hpp"

namespace talvo::matrix {

void registerMatrixMessagingCommands(cli::Command& root);

}  // namespace talvo::matrix

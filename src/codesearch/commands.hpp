#pragma once
// Registration of this area's commands in the command tree.

#include "cli/command.hpp"

namespace talvo::codesearch {

void registerCodesearchCommands(cli::Command& root);

}  // namespace talvo::codesearch

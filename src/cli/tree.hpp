#pragma once
// Questions about a command's place in the tree that help, suggestions and completion share.

#include "cli/command.hpp"

#include <vector>

namespace talvo::cli {

// Sub-commands sorted by name, as help lists them.
std::vector<const Command*> sortedChildren(const Command& command);

// The built-in `help` command of the root.
bool isHelpCommand(const Command& command);

// Listed in help and offered as a suggestion: not hidden, not the built-in help, and either
// runnable or holding an available sub-command.
bool isAvailable(const Command& command);
bool hasAvailableSubCommands(const Command& command);

// A listed topic that cannot run: neither runnable nor holding anything that can.
bool isAdditionalHelpTopic(const Command& command);

}  // namespace talvo::cli

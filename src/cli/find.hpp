#pragma once
// Finding the command a command line names: the words that name sub-commands are walked
// from the root, skipping flags (and the values of flags that take one) wherever they stand,
// so "talvo codesearch --host h search q" reaches `codesearch search`.

#include "cli/command.hpp"

#include <string>
#include <vector>

namespace talvo::cli {

struct FoundCommand {
  Command* command = nullptr;
  std::vector<std::string> args;  // the command line without the words that named commands
};

FoundCommand findCommand(Command& root, const std::vector<std::string>& args);

// The words of `args` that are not flags or flag values for `command`.
std::vector<std::string> nonFlagWords(const Command& command, const std::vector<std::string>& args);

}  // namespace talvo::cli

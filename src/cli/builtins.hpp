#pragma once
// The commands every tree gets from the shell itself: `help`, `completion` and the hidden
// completion request command the completion scripts call.

#include "cli/command.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace talvo::cli {

// Name of the hidden command the completion scripts run: "<program> __complete <words...> <current>".
inline constexpr std::string_view kCompleteCommand = "__complete";

void addHelpCommand(Command& root);
void addCompletionCommands(Command& root);

// Candidates for the last of `words` (the word being typed, possibly empty), given the words
// before it: sub-command names, or "--flag" names when the word starts with "-". Nothing when
// a flag's value is being typed, so that the shell falls back to file names.
std::vector<std::string> completionCandidates(Command& root, std::vector<std::string> words);

enum class Shell { Bash, Zsh, Fish, PowerShell };

// A script for `shell` that completes `program` by running "<program> __complete ...".
std::string completionScript(Shell shell, std::string_view program);

}  // namespace talvo::cli

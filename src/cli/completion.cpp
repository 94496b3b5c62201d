/*
 * Builds shell completion for a command tree. addCompletionCommands attaches a visible
 * "completion" group with one sub-command per shell that prints a script, and a hidden command
 * named by kCompleteCommand that prints candidates one per line. completionCandidates treats the
 * last typed word as the one being completed and walks the earlier words to a command with
 * findCommand. It then returns nothing, flag names or sub-command names. Both run functions climb
 * from their own command to the root, so names and candidates come from the whole tree, and each
 * addition is skipped when a command of that name already exists.
 */
#include "cli/builtins.hpp"
#include "cli/find.hpp"
#include "cli/flag_scope.hpp"
#include "cli/tree.hpp"

#include <algorithm>

namespace talvo::cli {
namespace {

// substr clamps to the text, so a prefix longer than the text compares unequal and gives false; an
// empty prefix matches every text.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

struct ShellEntry {
  Shell shell;
  const char* name;
  const char* loading;  // how a user loads the script, for the command's long help
};

// Entries are added as sub-commands in this order, and each loading text has PROGRAM replaced by
// withProgram before it goes into the long help.
constexpr ShellEntry kShells[] = {
    {Shell::Bash, "bash", "To load completions in the current shell session:\n\n\tsource <(PROGRAM completion bash)\n"},
    {Shell::Fish, "fish", "To load completions in the current shell session:\n\n\tPROGRAM completion fish | source\n"},
    {Shell::PowerShell, "powershell",
     "To load completions in the current shell session:\n\n\tPROGRAM completion powershell | Out-String | "
     "Invoke-Expression\n"},
    {Shell::Zsh, "zsh",
     "To load completions in the current shell session (compinit must have run):\n\n\tsource <(PROGRAM "
     "completion zsh)\n"},
};

// Replaces every "PROGRAM" (7 characters) with the name; for program "talvo", "source <(PROGRAM
// completion bash)" becomes "source <(talvo completion bash)".
std::string withProgram(std::string text, const std::string& program) {
  // The next search starts after the inserted name, so a name that itself contains "PROGRAM" is
  // not replaced again.
  for (auto at = text.find("PROGRAM"); at != std::string::npos; at = text.find("PROGRAM", at + program.size())) {
    text.replace(at, 7, program);
  }
  return text;
}

// Keeps children in sortedChildren order that are available, plus the help command even when it is
// not, and whose names start with the prefix; an empty prefix keeps them all.
std::vector<std::string> commandNames(const Command& command, std::string_view prefix) {
  std::vector<std::string> names;
  for (const Command* child : sortedChildren(command)) {
    if ((isAvailable(*child) || isHelpCommand(*child)) && startsWith(child->name(), prefix)) {
      names.push_back(child->name());
    }
  }
  return names;
}

// Own flags first, then inherited ones, stably sorted by name; the scope leaves shadowed inherited
// names out, so no name appears twice. Each flag offers its long form and, if it has one, its
// shorthand, both tested against the same prefix: "-" matches "--help" and "-h", "--" only long
// forms.
std::vector<std::string> flagNames(const FlagScope& scope, std::string_view prefix) {
  std::vector<Flag*> flags = scope.local();
  flags.insert(flags.end(), scope.inherited().begin(), scope.inherited().end());
  std::stable_sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> names;
  for (const Flag* flag : flags) {
    if (startsWith("--" + flag->name, prefix)) names.push_back("--" + flag->name);
    if (!flag->shorthand.empty() && startsWith("-" + flag->shorthand, prefix)) names.push_back("-" + flag->shorthand);
  }
  return names;
}

// Whether the last word typed is a flag that wants the word now being typed as its value.
bool expectsValue(const FlagScope& scope, const std::vector<std::string>& args) {
  // Only "--name" and two-character "-x" are looked up; grouped shorthands such as "-abc" and
  // words with "=" already carry their value. An unknown flag gives false.
  if (args.empty()) return false;
  const std::string& last = args.back();
  if (last.size() < 2 || last[0] != '-' || last.find('=') != std::string::npos) return false;
  const Flag* flag = startsWith(last, "--") ? scope.find(std::string_view(last).substr(2))
                     : last.size() == 2     ? scope.findShorthand(last[1])
                                            : nullptr;
  return flag != nullptr && flag->type != FlagType::Bool;
}

}  // namespace

// Example: words {"codesearch", "--host", ""} make current empty and leave {"codesearch",
// "--host"}; if findCommand reaches a command where --host is a non-boolean flag, expectsValue is
// true and the list is empty.
std::vector<std::string> completionCandidates(Command& root, std::vector<std::string> words) {
  // With no words at all, current is empty and the walk starts and stays at the root.
  std::string current = words.empty() ? std::string() : words.back();
  if (!words.empty()) words.pop_back();
  // Some shells cannot pass an empty argument to a program and send two double quotes instead.
  if (current == "\"\"") current.clear();

  // found.args is the command line with the command-naming words removed, so only flags, flag
  // values and positionals remain.
  const FoundCommand found = findCommand(root, words);
  const Command& command = *found.command;
  const FlagScope scope(command);
  // After "--" every word is positional, so neither flags nor commands are offered.
  if (std::find(found.args.begin(), found.args.end(), "--") != found.args.end()) return {};
  // The word being typed is a flag value; an empty answer lets the scripts fall back to file
  // completion.
  if (expectsValue(scope, found.args)) return {};
  if (startsWith(current, "-")) {
    // A "--name=" word is completing a value, which is not offered.
    if (current.find('=') != std::string::npos) return {};
    return flagNames(scope, current);
  }
  // For the help command, complete the command named by the words after it: "help codesearch s"
  // lists children of codesearch that start with "s".
  if (isHelpCommand(command)) return commandNames(*findCommand(root, found.args).command, current);
  return commandNames(command, current);
}

void addCompletionCommands(Command& root) {
  // The name is read once here for the long help texts; the scripts themselves take the root's
  // name when they run.
  const std::string program = root.name();
  // An existing "completion" command suppresses the whole group, including every per-shell
  // sub-command.
  if (root.findByName("completion") == nullptr) {
    Command& group = root.add("completion", "Generate the autocompletion script for the specified shell");
    group.setArgs(Args::none())
        .setLong("Generate the autocompletion script for " + program +
                 " for the specified shell.\nEach sub-command's help tells how to load its script.\n");
    for (const auto& entry : kShells) {
      // The shell is copied into the lambda so each sub-command prints its own script.
      const Shell shell = entry.shell;
      group.add(entry.name, std::string("Generate the autocompletion script for ") + entry.name)
          .setArgs(Args::none())
          .setLong(std::string("Generate the autocompletion script for ") + program + " for the " + entry.name +
                   " shell.\n\n" + withProgram(entry.loading, program))
          .setRun([shell](Command& self, const std::vector<std::string>&, Io& io) -> Result<void> {
            // Climb to the root so the script is named after the whole program, not after this
            // sub-command.
            const Command* top = &self;
            while (top->parent() != nullptr) top = top->parent();
            io.out << completionScript(shell, top->name());
            return {};
          });
    }
  }
  // Flag parsing is disabled so words like "--host" reach the run function as typed instead of
  // being parsed as this command's flags.
  if (root.findByName(kCompleteCommand) == nullptr) {
    root.add(std::string(kCompleteCommand) + " [command-line]", "List completion candidates for the words typed so far")
        .setHidden(true)
        .setDisableFlagParsing(true)
        .setRun([](Command& self, const std::vector<std::string>& words, Io& io) -> Result<void> {
          Command* top = &self;
          while (top->parent() != nullptr) top = top->parent();
          // One candidate per line, which every script reads line by line and drops empty lines
          // from.
          for (const auto& candidate : completionCandidates(*top, words)) io.out << candidate << "\n";
          return {};
        });
  }
}

}  // namespace talvo::cli

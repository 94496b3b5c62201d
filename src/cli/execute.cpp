#include "cli/builtins.hpp"
#include "cli/command.hpp"
#include "cli/find.hpp"
#include "cli/flag_parser.hpp"
#include "cli/suggestions.hpp"

#include "common/quote.hpp"

#include <exception>
#include <ostream>

namespace talvo::cli {
namespace {

enum class Outcome { Done, ShowedHelp };

Result<Outcome> runCommand(Command& command, const std::vector<std::string>& args, Io& io) {
  std::vector<std::string> positional = args;
  if (!command.disableFlagParsing()) {
    FlagScope scope(command);
    auto parsed = parseFlags(scope, args);
    if (!parsed) return tl::unexpected(parsed.error());
    if (scope.helpRequested()) return Outcome::ShowedHelp;
    positional = std::move(*parsed);
  }
  // A group has nothing to run: its help lists what it holds.
  if (!command.runnable()) return Outcome::ShowedHelp;
  if (auto checked = command.args().check(positional, command.commandPath()); !checked) {
    return tl::unexpected(checked.error());
  }
  try {
    if (auto ran = command.run()(command, positional, io); !ran) return tl::unexpected(ran.error());
  } catch (const std::exception& e) {
    // Run functions return errors as values; anything thrown through is still reported as
    // this command's failure rather than ending the process abruptly.
    return fail("{}", e.what());
  }
  return Outcome::Done;
}

}  // namespace

void addBuiltinCommands(Command& root) {
  if (root.commands().empty()) return;
  addHelpCommand(root);
  addCompletionCommands(root);
}

int execute(Command& root, const std::vector<std::string>& args, Io& io) {
  addBuiltinCommands(root);
  const FoundCommand found = findCommand(root, args);
  Command& command = *found.command;

  // Only the root rejects words that name no command; a group below it shows its help.
  if (&command == &root && !root.commands().empty()) {
    const auto words = nonFlagWords(root, found.args);
    if (!words.empty()) {
      const std::string message = "unknown command " + quote(words[0]) + " for " + quote(root.commandPath()) +
                                  suggestionText(root, words[0]);
      io.err << "Error: " << message << "\n"
             << "Run '" << root.commandPath() << " --help' for usage.\n";
      io.err << message << "\n";
      return 1;
    }
  }

  const auto outcome = runCommand(command, found.args, io);
  if (!outcome) {
    const std::string& message = outcome.error().message();
    io.err << "Error: " << message << "\n" << command.usageText() << "\n";
    io.err << message << "\n";
    return 1;
  }
  if (*outcome == Outcome::ShowedHelp) io.out << command.helpText();
  return 0;
}

}  // namespace talvo::cli

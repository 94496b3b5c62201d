#include "cli/find.hpp"

#include "cli/flag_scope.hpp"

namespace talvo::cli {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "--name v" or "-n v" where the flag is not known to be boolean: the next word is its value.
// Unknown flags count as taking a value; parsing reports them later.
bool takesNextWord(const FlagScope& scope, std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  if (startsWith(word, "--")) return !scope.isBool(word.substr(2));
  if (word.size() == 2 && word[0] == '-') return !scope.isBoolShorthand(word[1]);
  return false;
}

// `args` without the first word equal to `name` that stands where a command name can.
std::vector<std::string> withoutCommandWord(const Command& command, const std::vector<std::string>& args,
                                            const std::string& name) {
  const FlagScope scope(command);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (takesNextWord(scope, word)) {
      ++i;
      continue;
    }
    if (!startsWith(word, "-") && word == name) {
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return rest;
    }
  }
  return args;
}

}  // namespace

std::vector<std::string> nonFlagWords(const Command& command, const std::vector<std::string>& args) {
  const FlagScope scope(command);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (takesNextWord(scope, word)) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') words.push_back(word);
  }
  return words;
}

FoundCommand findCommand(Command& root, const std::vector<std::string>& args) {
  FoundCommand found{&root, args};
  for (;;) {
    const auto words = nonFlagWords(*found.command, found.args);
    if (words.empty()) return found;
    Command* next = found.command->findByName(words[0]);
    if (next == nullptr) return found;
    found.args = withoutCommandWord(*found.command, found.args, words[0]);
    found.command = next;
  }
}

}  // namespace talvo::cli

/*
 * Adds a help sub-command to the root that prints the help of any command. Its run callback climbs
 * to the root and resolves the argument words as a command path with findCommand. It then prints
 * that command's help text. When the words resolve only to the root and some of them are not
 * flags, it writes an unknown-topic message and the root's usage to the error stream instead, and
 * still returns success.
 */
#include "cli/builtins.hpp"
#include "cli/find.hpp"

#include "common/quote.hpp"
#include "common/utf8.hpp"

namespace talvo::cli {
namespace {

// Follows parent links until one is null, so paths are always resolved from the top of the tree.
Command& rootOf(Command& command) {
  Command* root = &command;
  while (root->parent() != nullptr) root = root->parent();
  return *root;
}

// A word in back quotes unless it cannot be written that way (Go's %#q).
std::string backQuoted(const std::string& word) {
  // Text that is not valid UTF-8, or that contains the byte sequence searched for here, falls back
  // to quote's form.
  if (!utf8::valid(word) || word.find("\xEF\xBB\xBF") != std::string::npos) return quote(word);
  for (const unsigned char c : word) {
    // A back quote, a control byte other than tab, or DEL cannot sit inside back quotes; e.g.
    // "a\tb" stays back-quoted, but "a\nb" is quoted.
    if (c == '`' || (c < 0x20 && c != '\t') || c == 0x7f) return quote(word);
  }
  return "`" + word + "`";
}

// The topic list as Go prints a string slice with %#q: [`a` `b`].
std::string topicList(const std::vector<std::string>& words) {
  std::string text = "[";
  for (std::size_t i = 0; i < words.size(); ++i) text += (i > 0 ? " " : "") + backQuoted(words[i]);
  return text + "]";
}

}  // namespace

void addHelpCommand(Command& root) {
  // Returns early when a child named help already exists, so a second call or a user-defined help
  // adds no duplicate.
  if (root.findByName("help") != nullptr) return;
  root.add("help [command]", "Help about any command")
      .setLong("Help prints the help of any command.\nType " + root.name() +
               " help [path to command] for its full details.")
      .setRun([](Command& self, const std::vector<std::string>& args, Io& io) -> Result<void> {
        Command& top = rootOf(self);
        const FoundCommand found = findCommand(top, args);
        // Example: `help nosuch` matches no child, so found.command is the root with nosuch left
        // over as a non-flag word, and the topic message is printed; a bare `help` leaves no such
        // word and prints the root's help.
        if (found.command == &top && !nonFlagWords(top, found.args).empty()) {
          io.err << "Unknown help topic " << topicList(args) << "\n" << top.usageText();
          return {};
        }
        io.out << found.command->helpText();
        return {};
      });
}

}  // namespace talvo::cli
